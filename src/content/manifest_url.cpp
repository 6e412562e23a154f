#include "content/manifest_url.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <idn2.h>

#include "core/curl_handles.hpp"
#include "core/text.hpp"

namespace orvex {

namespace {

struct IdnTextFree {
    void operator()(char* s) const { idn2_free(s); }
};

// A part the parser found; nothing when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
    CurlString out;
    if (curl_url_get(url, which, out_param(out), 0) != CURLUE_OK) return std::nullopt;
    if (!out) return std::nullopt;
    return std::string(out.get());
}

bool is_forbidden_host_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
        case '[': case '\\': case ']': case '^': case '|':
            return true;
        default: return false;
    }
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A host whose last label is a number (decimal, or "0x" hex) is an IPv4
// address in one of its many spellings, or no valid host at all.
bool ends_in_a_number(std::string_view host) {
    if (host.ends_with('.') && host.size() > 1) host.remove_suffix(1);
    std::size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (!is_hex_digit(c)) return false;
        return true;
    }
    return false;
}

// The host as ASCII, mapped the way the transfer maps a non-ASCII name.
std::optional<std::string> ascii_host(const std::string& host) {
    bool ascii = true;
    for (unsigned char c : host) ascii = ascii && c < 0x80;
    if (ascii) return ascii_lower(host);
    if (!is_valid_utf8(host)) return std::nullopt;
    char* out = nullptr;
    if (idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK || !out)
        return std::nullopt;
    std::unique_ptr<char, IdnTextFree> owned(out);
    return ascii_lower(out);
}

bool is_domain_host(const std::string& raw) {
    // Brackets: an IPv6 literal.
    if (raw.empty() || raw.front() == '[') return false;
    auto host = ascii_host(raw);
    if (!host || host->empty()) return false;
    for (unsigned char c : *host)
        if (is_forbidden_host_byte(c)) return false;
    if (ends_in_a_number(*host)) return false;
    return !is_localhost(*host);
}

}  // namespace

bool is_localhost(std::string_view host) {
    while (host.ends_with('.')) host.remove_suffix(1);
    return ascii_iequals(host, "localhost") || ends_with_ascii_ci(host, ".localhost");
}

bool is_allowed_file_url(std::string_view url) {
    if (url.size() > kMaxFileUrlBytes) return false;
    // Control characters are stripped or refused depending on the parser; a
    // backslash is a path separator to browsers but user info to the transfer.
    // Neither belongs in a file URL, so the two parsers never get to disagree.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;

    CurlUrl parsed(curl_url());
    if (!parsed) return false;
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK) return false;
    if (ascii_lower(url_part(parsed.get(), CURLUPART_SCHEME).value_or("")) != "https") return false;
    // Any user info at all, even an empty name before "@".
    if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD)) return false;
    auto port = url_part(parsed.get(), CURLUPART_PORT);
    if (port && *port != "443") return false;
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    return host && is_domain_host(*host);
}

}  // namespace orvex
