#pragma once
// Small URL operations on top of libcurl's parser.

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // as written
    std::string port;    // empty when the URL names none
    std::string query;   // raw, without "?"; empty when absent
};

// Parses an absolute URL of any scheme; the parser's error text on failure.
std::optional<UrlParts> parse_url(std::string_view text, std::string* error = nullptr);

// `reference` (absolute or relative) resolved against `base`, fragment dropped.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// application/x-www-form-urlencoded: letters, digits, "*-._" as they are, space
// as "+", every other byte percent-encoded.
std::string form_urlencode(std::string_view text);
// The reverse: "+" is a space, "%XX" a byte; a malformed escape stays as written.
std::string form_urldecode(std::string_view text);

}  // namespace orvex
