/*
 * Reduces a site address to its origin, the scheme and host plus any port that is not the scheme's
 * own, so that different spellings of one site compare equal. The URL is parsed by curl, its host
 * brought to lower-case ASCII and its scheme checked; path, query and user name are left out. When
 * a setting is unusable, the address built into the program takes its place.
 */
#include "core/site_origin.hpp"

#include <algorithm>
#include <expected>
#include <memory>

#include <idn2.h>

#include "core/build_values.hpp"
#include "core/curl_handles.hpp"
#include "core/text.hpp"

namespace orvex {
namespace {

CurlString get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    CurlString out;
    if (curl_url_get(url, part, out_param(out), flags) != CURLUE_OK) return nullptr;
    return out;
}

// The host in lower-case ASCII; an internationalised name in its punycode form.
std::expected<std::string, std::string> ascii_host(const char* host) {
    std::string_view h(host);
    if (std::all_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(h);
    char* out = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host), reinterpret_cast<uint8_t**>(&out),
                            IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return std::unexpected(std::string(idn2_strerror(rc)));
    std::string ascii = ascii_lower(out);
    idn2_free(out);
    return ascii;
}

}  // namespace

Result<std::string> normalize_site_url(std::string_view text) {
    const std::string decoded = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    std::string trimmed(trim_unicode(decoded));
    CurlUrl url(curl_url());
    if (!url) return fail(invalid_input("site URL: out of memory"));
    // Non-ASCII hosts are accepted and turned into their punycode form below.
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(invalid_input(std::string("site URL: ") + curl_url_strerror(rc)));
    auto scheme_part = get_part(url.get(), CURLUPART_SCHEME);
    auto host_part = get_part(url.get(), CURLUPART_HOST);
    if (!scheme_part || !host_part || *host_part.get() == '\0')
        return fail(invalid_input("site URL: empty host"));
    std::string scheme = ascii_lower(scheme_part.get());
    auto host = ascii_host(host_part.get());
    if (!host) return fail(invalid_input("site URL: " + host.error()));
    bool loopback = *host == "localhost" || *host == "127.0.0.1";
    if (!(scheme == "https" || (scheme == "http" && loopback))) return fail(invalid_input("site URL must use https"));
    std::string origin = scheme + "://" + *host;
    if (auto port = get_part(url.get(), CURLUPART_PORT)) {
        std::string p = port.get();
        // A default port is dropped: https with 443 gives the same origin as https with no port,
        // while 8443 is kept.
        if (p != (scheme == "https" ? "443" : "80")) origin += ":" + p;
    }
    return origin;
}

std::string default_site_url() {
    std::string builtin = build::kDefaultSiteUrl;
    if (!trim_unicode(builtin).empty()) {
        if (auto n = normalize_site_url(builtin)) return *n;
    }
    // A built-in value that is blank or fails to normalise is returned as it stands, so callers
    // cannot count on a valid origin.
    return builtin;
}

std::string site_url(std::string_view setting) {
    if (auto n = normalize_site_url(setting)) return *n;
    return default_site_url();
}

std::string api_url(std::string_view setting, std::string_view path) {
    // No separator is added, so path must bring its own leading slash: "/x" ends in "/api/x".
    return site_url(setting) + "/api" + std::string(path);
}

}  // namespace orvex
