// libcurl is opened when it is first needed, not by the loader before `main`: its
// dependencies (LDAP, SSH, RTMP, GnuTLS and theirs) take the loader about 10 ms, which
// every start of the window would otherwise wait for before it opens the display. The
// window is made before the core, whose set-up is the first user, so the page loads in
// the web process meanwhile. The functions below are the libcurl functions the program
// calls; each forwards to the opened library, so callers include <curl/curl.h> and call
// libcurl as usual.
//
// When libcurl cannot be opened, every call fails the way libcurl reports a failure
// (a null handle, CURLE_FAILED_INIT, CURLM_BAD_HANDLE, CURLUE_BAD_HANDLE), and the error
// texts say why.

// The definitions below are plain functions: libcurl's type-checking macros would
// rename them.
#define CURL_DISABLE_TYPECHECK

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdarg>
#include <string>

// Hidden: the program's own calls reach these, while libcurl's calls to its own
// functions stay inside libcurl. The system headers libcurl includes are read above,
// so only libcurl's own declarations take this visibility.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

namespace orvex {

namespace {

// The soname the headers were written for; libcurl has kept it since 2006.
constexpr const char* kCurlSoname = "libcurl.so.4";

// Every libcurl function the program calls; each is defined below.
#define ORVEX_CURL_FUNCTIONS(X)                                                                \
    X(curl_easy_cleanup) X(curl_easy_init) X(curl_easy_pause) X(curl_easy_setopt)              \
    X(curl_easy_strerror) X(curl_free) X(curl_global_init) X(curl_multi_add_handle)            \
    X(curl_multi_cleanup) X(curl_multi_info_read) X(curl_multi_init) X(curl_multi_perform)     \
    X(curl_multi_poll) X(curl_multi_remove_handle) X(curl_multi_strerror) X(curl_multi_wakeup) \
    X(curl_slist_append) X(curl_slist_free_all) X(curl_url) X(curl_url_cleanup)                \
    X(curl_url_get) X(curl_url_set) X(curl_url_strerror) X(curl_version_info)

struct CurlFunctions {
#define ORVEX_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    ORVEX_CURL_FUNCTIONS(ORVEX_CURL_MEMBER)
#undef ORVEX_CURL_MEMBER
};

struct OpenedCurl {
    CurlFunctions table;
    bool whole = false;
    // Why libcurl could not be used, when it could not.
    std::string failure;
};

OpenedCurl open_curl() {
    OpenedCurl opened;
    // Never closed: libcurl stays in use, by threads of its callers too, until the process ends.
    void* library = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        opened.failure = std::string("cannot open ") + kCurlSoname + (why ? std::string(": ") + why : std::string());
        return opened;
    }
#define ORVEX_CURL_RESOLVE(name)                                                      \
    opened.table.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
    if (!opened.table.name) {                                                         \
        opened.failure = std::string(kCurlSoname) + " has no " #name;                 \
        return opened;                                                                \
    }
    ORVEX_CURL_FUNCTIONS(ORVEX_CURL_RESOLVE)
#undef ORVEX_CURL_RESOLVE
    opened.whole = true;
    return opened;
}

const OpenedCurl& opened_curl() {
    static const OpenedCurl opened = open_curl();
    return opened;
}

// The opened library's functions, or null when it could not be opened.
const CurlFunctions* curl() {
    const OpenedCurl& opened = opened_curl();
    return opened.whole ? &opened.table : nullptr;
}

const char* failure_text() { return opened_curl().failure.c_str(); }

}  // namespace

}  // namespace orvex

using orvex::curl;

extern "C" {

CURLcode curl_global_init(long flags) {
    const auto* f = curl();
    return f ? f->curl_global_init(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion version) {
    const auto* f = curl();
    return f ? f->curl_version_info(version) : nullptr;
}

void curl_free(void* p) {
    if (const auto* f = curl()) f->curl_free(p);
}

CURL* curl_easy_init(void) {
    const auto* f = curl();
    return f ? f->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (const auto* f = curl()) f->curl_easy_cleanup(handle);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    const auto* f = curl();
    return f ? f->curl_easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const auto* f = curl();
    if (!f) return CURLE_FAILED_INIT;
    // The option's number says the type of its one value, the same way libcurl reads it.
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = f->curl_easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = f->curl_easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = f->curl_easy_setopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = f->curl_easy_setopt(handle, option, va_arg(args, curl_off_t));
    else
        result = f->curl_easy_setopt(handle, option, va_arg(args, void*));
    va_end(args);
    return result;
}

const char* curl_easy_strerror(CURLcode code) {
    const auto* f = curl();
    return f ? f->curl_easy_strerror(code) : orvex::failure_text();
}

CURLM* curl_multi_init(void) {
    const auto* f = curl();
    return f ? f->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const auto* f = curl();
    return f ? f->curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    const auto* f = curl();
    return f ? f->curl_multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    const auto* f = curl();
    return f ? f->curl_multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const auto* f = curl();
    return f ? f->curl_multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
    const auto* f = curl();
    return f ? f->curl_multi_poll(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const auto* f = curl();
    return f ? f->curl_multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    const auto* f = curl();
    return f ? f->curl_multi_info_read(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
    const auto* f = curl();
    return f ? f->curl_multi_strerror(code) : orvex::failure_text();
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    const auto* f = curl();
    return f ? f->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (const auto* f = curl()) f->curl_slist_free_all(list);
}

CURLU* curl_url(void) {
    const auto* f = curl();
    return f ? f->curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    if (const auto* f = curl()) f->curl_url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
    const auto* f = curl();
    return f ? f->curl_url_get(url, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    const auto* f = curl();
    return f ? f->curl_url_set(url, what, part, flags) : CURLUE_BAD_HANDLE;
}

const char* curl_url_strerror(CURLUcode code) {
    const auto* f = curl();
    return f ? f->curl_url_strerror(code) : orvex::failure_text();
}

}  // extern "C"
