#include "desktop/indicator_library.hpp"

#include <dlfcn.h>

#include <string>

namespace orvex {

namespace {

constexpr const char* kIndicatorSoname = "libayatana-appindicator3.so.1";

struct OpenedIndicator {
    IndicatorLibrary functions;
    std::string failure;  // empty when every function was found
};

template <class F>
bool resolve(void* library, const char* name, F& out, std::string& failure) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    if (!out) failure = std::string(kIndicatorSoname) + " has no " + name;
    return out != nullptr;
}

OpenedIndicator open_indicator() {
    OpenedIndicator opened;
    // Never closed: the indicator's types stay registered with GObject for the process's life.
    void* library = ::dlopen(kIndicatorSoname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        opened.failure = std::string("cannot open ") + kIndicatorSoname + (why ? std::string(": ") + why : "");
        return opened;
    }
    IndicatorLibrary& f = opened.functions;
    std::string& failure = opened.failure;
    (void)(resolve(library, "app_indicator_new_with_path", f.new_with_path, failure) &&
           resolve(library, "app_indicator_set_title", f.set_title, failure) &&
           resolve(library, "app_indicator_set_status", f.set_status, failure) &&
           resolve(library, "app_indicator_set_menu", f.set_menu, failure) &&
           resolve(library, "app_indicator_set_secondary_activate_target", f.set_secondary_activate_target, failure));
    return opened;
}

}  // namespace

Result<const IndicatorLibrary*> indicator_library() {
    static const OpenedIndicator opened = open_indicator();
    if (!opened.failure.empty()) return fail(err::Shell{"cannot create the tray icon: " + opened.failure});
    return &opened.functions;
}

}  // namespace orvex
