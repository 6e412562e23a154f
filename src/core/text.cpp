/*
 * Checks, repairs, decodes and encodes UTF-8, and folds ASCII letters while leaving other bytes
 * alone. scan_sequence holds the rules for well-formed text; the validity check, the sequence
 * length and the lossy copy all rely on its byte counts. next_code_point validates nothing, so
 * trimming and first_chars, which step with it, need valid text. The trim functions return views
 * into the caller's buffer, which must outlive them.
 */
#include "core/text.hpp"

namespace orvex {
namespace {

// Number of bytes, starting at `i`, that form a valid sequence (ok = true), or the
// length of the maximal prefix of a valid sequence (ok = false, at least 1).
std::size_t scan_sequence(std::string_view s, std::size_t i, bool& ok) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    ok = true;
    if (c < 0x80) return 1;
    std::size_t need;
    // Bounds for the second byte only. E0 from A0 and F0 from 90 shut out overlong forms, ED up to
    // 9F shuts out surrogates, and F4 up to 8F stops at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only begin overlong forms and 80 to BF only continue a sequence, so they end
    // in the last branch as one bad byte.
    if (c >= 0xC2 && c <= 0xDF) need = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        ok = false;
        return 1;
    }
    std::size_t k = 1;
    for (; k < need; ++k) {
        if (i + k >= s.size()) break;
        unsigned char t = b(k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (t < l || t > h) break;
    }
    if (k == need) return need;
    ok = false;
    // E2 82 41 stops at 41 with k = 2: the two bytes count as one bad run, and the caller goes on
    // at 41.
    return k;
}

}  // namespace

// `pos` must lie inside the text, because the lead byte is read without a bounds check.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
    bool ok;
    std::size_t n = scan_sequence(s, pos, ok);
    return ok ? n : 0;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        bool ok;
        std::size_t n = scan_sequence(s, i, ok);
        if (!ok) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    // A first guess only, since a single bad byte grows to three.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        bool ok;
        std::size_t n = scan_sequence(s, i, ok);
        if (ok) out.append(s.substr(i, n));
        else out += "\xEF\xBF\xBD";
        i += n;
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap for a suffix longer than the
    // text.
    return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // The lead byte gives its low bits and each further byte six more: E2 82 AC starts as 2,
    // becomes 0x82, then 0x20AC.
    char32_t cp = c & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < n && pos + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    pos += n;
    return cp;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decoding runs forwards, so the whole text is read. For "a b" plus two spaces, `end` stays at 3;
// text of white space alone gives an empty view.
std::string_view trim_unicode_end(std::string_view s) {
    std::size_t end = 0;  // end of the last non-white-space character
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = next_code_point(s, i);
        if (!is_unicode_white_space(cp)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        // Decoding moves a copy, so `start` stays on the first character that is not white space.
        std::size_t next = start;
        if (!is_unicode_white_space(next_code_point(s, next))) break;
        start = next;
    }
    return trim_unicode_end(s.substr(start));
}

// `cp` must be a Unicode scalar value; a surrogate would be encoded like any other three-byte
// value.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

// Empty text passes; DEL (7F) and bytes from 80 up fail.
bool is_visible_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

}  // namespace orvex
