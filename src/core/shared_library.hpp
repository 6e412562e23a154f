#pragma once
// A shared library the program opens itself when it is first needed, instead of
// the loader before `main`. An opened library is never closed: its code, and
// the types and threads it sets up, stay in use until the process ends.

#include <dlfcn.h>

#include <string>

namespace orvex {

class SharedLibrary {
public:
    // Opens `soname` (a string with static storage) with every symbol bound now.
    static SharedLibrary open(const char* soname);

    // Sets `out` to the function `name`, unless the library is unusable already;
    // a missing function makes it unusable.
    template <class F>
    void find(const char* name, F& out) {
        if (!failure_.empty()) return;
        out = reinterpret_cast<F>(::dlsym(handle_, name));
        if (!out) failure_ = std::string(soname_) + " has no " + name;
    }

    // Why the library or one of the functions asked for could not be had; empty
    // when everything was found.
    const std::string& failure() const { return failure_; }

private:
    explicit SharedLibrary(const char* soname) : soname_(soname) {}

    const char* soname_;
    void* handle_ = nullptr;
    std::string failure_;
};

}  // namespace orvex
