/*
 * Opens a library with dlopen and keeps any failure as text in the returned object, where
 * failure() reports it later.
 */
#include "core/shared_library.hpp"

namespace orvex {

SharedLibrary SharedLibrary::open(const char* soname) {
    SharedLibrary library(soname);
    library.handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library.handle_) {
        const char* why = ::dlerror();
        library.failure_ = std::string("cannot open ") + soname + (why ? std::string(": ") + why : std::string());
    }
    return library;
}

}  // namespace orvex
