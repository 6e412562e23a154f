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

#include <limits.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdarg>
#include <string>

#include "core/shared_library.hpp"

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
    // Why libcurl could not be used; empty when it can.
    std::string failure;
};

OpenedCurl open_curl() {
    OpenedCurl opened;
    SharedLibrary library = SharedLibrary::open(kCurlSoname);
#define ORVEX_CURL_RESOLVE(name) library.find(#name, opened.table.name);
    ORVEX_CURL_FUNCTIONS(ORVEX_CURL_RESOLVE)
#undef ORVEX_CURL_RESOLVE
    opened.failure = library.failure();
    return opened;
}

const OpenedCurl& opened_curl() {
    static const OpenedCurl opened = open_curl();
    return opened;
}

// The opened library's functions, or null when it could not be opened.
const CurlFunctions* curl() {
    const OpenedCurl& opened = opened_curl();
    return opened.failure.empty() ? &opened.table : nullptr;
}

const char* failure_text() { return opened_curl().failure.c_str(); }

// Calls the opened library's `Function`, or gives `failed` when it could not be opened.
template <auto Function, class Failed, class... Args>
auto call_or(Failed failed, Args... args) {
    const CurlFunctions* f = curl();
    return f ? (f->*Function)(args...) : failed;
}

// Calls the opened library's `Function`, when it could be opened.
template <auto Function, class... Args>
void call_if_open(Args... args) {
    if (const CurlFunctions* f = curl()) (f->*Function)(args...);
}

}  // namespace

}  // namespace orvex

using orvex::call_if_open;
using orvex::call_or;
using orvex::curl;
using orvex::CurlFunctions;

extern "C" {

CURLcode curl_global_init(long flags) { return call_or<&CurlFunctions::curl_global_init>(CURLE_FAILED_INIT, flags); }

curl_version_info_data* curl_version_info(CURLversion version) {
    return call_or<&CurlFunctions::curl_version_info>(nullptr, version);
}

void curl_free(void* p) { call_if_open<&CurlFunctions::curl_free>(p); }

CURL* curl_easy_init(void) { return call_or<&CurlFunctions::curl_easy_init>(nullptr); }

void curl_easy_cleanup(CURL* handle) { call_if_open<&CurlFunctions::curl_easy_cleanup>(handle); }

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    return call_or<&CurlFunctions::curl_easy_pause>(CURLE_FAILED_INIT, handle, bitmask);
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
    return call_or<&CurlFunctions::curl_easy_strerror>(orvex::failure_text(), code);
}

CURLM* curl_multi_init(void) { return call_or<&CurlFunctions::curl_multi_init>(nullptr); }

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return call_or<&CurlFunctions::curl_multi_cleanup>(CURLM_BAD_HANDLE, multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return call_or<&CurlFunctions::curl_multi_add_handle>(CURLM_BAD_HANDLE, multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return call_or<&CurlFunctions::curl_multi_remove_handle>(CURLM_BAD_HANDLE, multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    return call_or<&CurlFunctions::curl_multi_perform>(CURLM_BAD_HANDLE, multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
    return call_or<&CurlFunctions::curl_multi_poll>(CURLM_BAD_HANDLE, multi, extra_fds, extra_nfds, timeout_ms, ret);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    return call_or<&CurlFunctions::curl_multi_wakeup>(CURLM_BAD_HANDLE, multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    return call_or<&CurlFunctions::curl_multi_info_read>(nullptr, multi, left);
}

const char* curl_multi_strerror(CURLMcode code) {
    return call_or<&CurlFunctions::curl_multi_strerror>(orvex::failure_text(), code);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    return call_or<&CurlFunctions::curl_slist_append>(nullptr, list, text);
}

void curl_slist_free_all(struct curl_slist* list) { call_if_open<&CurlFunctions::curl_slist_free_all>(list); }

CURLU* curl_url(void) { return call_or<&CurlFunctions::curl_url>(nullptr); }

void curl_url_cleanup(CURLU* url) { call_if_open<&CurlFunctions::curl_url_cleanup>(url); }

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
    return call_or<&CurlFunctions::curl_url_get>(CURLUE_BAD_HANDLE, url, what, part, flags);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    return call_or<&CurlFunctions::curl_url_set>(CURLUE_BAD_HANDLE, url, what, part, flags);
}

const char* curl_url_strerror(CURLUcode code) {
    return call_or<&CurlFunctions::curl_url_strerror>(orvex::failure_text(), code);
}

}  // extern "C"
