/*
 * Splits and resolves URLs with libcurl's parser, and encodes and decodes form text by hand. Each
 * URL function works on a handle of its own and copies the parts out as strings, so results
 * outlive the handle. The form functions go byte by byte and know nothing of character encodings.
 */
#include "service/url.hpp"

#include "core/curl_handles.hpp"
#include "core/text.hpp"

namespace orvex {
namespace {

// Copies the text out before the libcurl buffer is freed. Nothing means that libcurl reported an
// error, which includes a part the URL lacks.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    CurlString out;
    if (curl_url_get(url, which, out_param(out), flags) != CURLUE_OK) return std::nullopt;
    if (!out) return std::nullopt;
    return std::string(out.get());
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text, std::string* error) {
    CurlUrl url(curl_url());
    if (!url) {
        if (error) *error = "out of memory";
        return std::nullopt;
    }
    // libcurl reads a NUL-terminated string, which a string_view does not promise.
    std::string owned(text);
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        if (error) *error = curl_url_strerror(rc);
        return std::nullopt;
    }
    // Missing parts become empty strings and do not fail the parse.
    UrlParts parts;
    parts.scheme = ascii_lower(part(url.get(), CURLUPART_SCHEME).value_or(""));
    parts.host = part(url.get(), CURLUPART_HOST).value_or("");
    parts.port = part(url.get(), CURLUPART_PORT).value_or("");
    parts.query = part(url.get(), CURLUPART_QUERY).value_or("");
    return parts;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    CurlUrl url(curl_url());
    if (!url) return std::nullopt;
    std::string b(base), r(reference);
    if (curl_url_set(url.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    // Servers send Location values with raw spaces and non-ASCII bytes; encode them as browsers do.
    if (curl_url_set(url.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    // Setting a part to null removes it.
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return part(url.get(), CURLUPART_URL);
}

std::string form_urlencode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps the table indexes below in range: byte 0xE9 gives 14 and 9, written
    // "%E9". A signed char could yield a negative index.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string form_urldecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the slash. The length test in the condition means a
            // cut-off escape such as "%2" at the end is copied as it stands.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace orvex
