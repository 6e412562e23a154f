#pragma once
// Decoding a reply body to text by the charset its Content-Type names, with the
// labels and byte-order-mark rules of the WHATWG Encoding Standard. Decoding
// never fails: malformed input becomes U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// The encoding's canonical name ("UTF-8", "windows-1252", ...) for a label, or
// nothing for an unknown one. Blanks around the label are ignored, case too.
std::optional<std::string> encoding_for_label(std::string_view label);

// The "charset" parameter of a Content-Type value, when the value is made of
// visible ASCII and tabs and parses as a media type.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The body as UTF-8: a byte order mark wins over `encoding` and is removed.
std::string decode_text(std::string_view bytes, std::string_view encoding);

// decode_text with the encoding named by the Content-Type, UTF-8 when it names none we know.
std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type);

}  // namespace orvex
