/*
 * Reduces a site address to a bare origin: scheme, host and any non-default port, with path and
 * query left out. normalize_site_url does the checking through libcurl's URL parser. site_url
 * falls back from the given setting to the built-in address, and api_url appends to whatever
 * site_url gives.
 */
#include "service/site_origin.hpp"

#include <memory>

#include <curl/curl.h>

#include "core/build_values.hpp"
#include "core/text.hpp"

namespace orvex {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The text libcurl allocates is owned by the result and released with curl_free. Null means the
// part is absent or could not be produced with these flags.
CurlString get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(url, part, &out, flags) != CURLUE_OK) return nullptr;
    return CurlString(out);
}

std::string trim_white(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

Result<std::string> normalize_site_url(std::string_view text) {
    std::string trimmed = is_valid_utf8(text) ? std::string(trim_unicode(text)) : trim_white(text);
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return fail(invalid_input("site URL: out of memory"));
    // Non-ASCII hosts are accepted and turned into their punycode form below.
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(invalid_input(std::string("site URL: ") + curl_url_strerror(rc)));
    auto scheme_part = get_part(url.get(), CURLUPART_SCHEME);
    auto host_part = get_part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    // Punycode conversion can fail, for instance in a libcurl built without IDN support; the host
    // is then taken as written.
    if (!host_part) host_part = get_part(url.get(), CURLUPART_HOST);
    if (!scheme_part || !host_part || *host_part.get() == '\0')
        return fail(invalid_input("site URL: empty host"));
    std::string scheme = ascii_lower(scheme_part.get());
    std::string host = ascii_lower(host_part.get());
    bool loopback = host == "localhost" || host == "127.0.0.1";
    if (!(scheme == "https" || (scheme == "http" && loopback))) return fail(invalid_input("site URL must use https"));
    std::string origin = scheme + "://" + host;
    if (auto port = get_part(url.get(), CURLUPART_PORT)) {
        std::string p = port.get();
        if (p != (scheme == "https" ? "443" : "80")) origin += ":" + p;
    }
    return origin;
}

std::string default_site_url() {
    std::string builtin = build::kDefaultSiteUrl;
    if (!trim_white(builtin).empty()) {
        if (auto n = normalize_site_url(builtin)) return *n;
    }
    // Reached when the built-in address is blank or does not normalize; callers then get it
    // exactly as built in.
    return builtin;
}

std::string site_url(std::string_view setting) {
    if (auto n = normalize_site_url(setting)) return *n;
    return default_site_url();
}

std::string api_url(std::string_view setting, std::string_view path) {
    return site_url(setting) + "/api" + std::string(path);
}

}  // namespace orvex
