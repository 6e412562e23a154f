#pragma once
// Text helpers shared by every subsystem: UTF-8 checks and lenient decoding,
// ASCII-only case folding, Unicode white-space trimming.

#include <string>
#include <string_view>

namespace orvex {

bool is_valid_utf8(std::string_view bytes);
// Length of the well-formed UTF-8 sequence starting at `pos`, or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);
// Each maximal ill-formed subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

// Decodes the code point at `pos` of valid UTF-8 and moves `pos` past it.
char32_t next_code_point(std::string_view s, std::size_t& pos);
bool is_unicode_white_space(char32_t c);
// Trims characters with the Unicode White_Space property (valid UTF-8 input).
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);

void append_utf8(std::string& out, char32_t cp);

// The first `max_chars` characters (Unicode scalar values) of valid UTF-8.
std::string first_chars(std::string_view text, std::size_t max_chars);
// Only tab and printable ASCII: what a header value may carry when it is read as text.
bool is_visible_ascii(std::string_view text);

}  // namespace orvex
