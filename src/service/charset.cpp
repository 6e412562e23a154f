/*
 * Turns received bytes into UTF-8 in two stages: choosing an encoding name, then decoding by it.
 * decode_body parses the Content-Type, looks its charset up in the label table and stays with
 * UTF-8 when either step gives nothing. decode_text lets a byte order mark override that choice,
 * then picks one of the decoders written here or iconv. The canonical names are the link between
 * the stages: they are compared exactly, case included, so the label table, iconv_name and
 * decode_text must spell them alike.
 */
#include "service/charset.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include <iconv.h>

#include "core/text.hpp"

namespace orvex {
namespace {

// An initializer_list only refers to its elements. They stay valid because each group is built in
// place inside the static table, which extends their lifetime to its own.
struct LabelGroup {
    const char* encoding;
    std::initializer_list<const char*> labels;
};

// Labels must be written in lower case, because the lookup lowers only its input. The array size
// has to grow with each added group. Several labels may share an encoding: "ascii" and "latin1"
// both give windows-1252, and plain "utf-16" gives UTF-16LE.
const std::array<LabelGroup, 40>& label_table() {
    static const std::array<LabelGroup, 40> table = {{
        {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
        {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
        {"ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                        "iso_8859-2:1987", "l2", "latin2"}},
        {"ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                        "iso_8859-3:1988", "l3", "latin3"}},
        {"ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                        "iso_8859-4:1988", "l4", "latin4"}},
        {"ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                        "iso_8859-5", "iso_8859-5:1988"}},
        {"ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                        "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                        "iso_8859-6", "iso_8859-6:1987"}},
        {"ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                        "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
        {"ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
        {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
        {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
        {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
        {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
        {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
        {"ISO-8859-16", {"iso-8859-16"}},
        {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
        {"KOI8-U", {"koi8-ru", "koi8-u"}},
        {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
        {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
        {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
        {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
        {"windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                          "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                          "us-ascii", "windows-1252", "x-cp1252"}},
        {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
        {"windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                          "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
        {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
        {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
        {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
        {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
        {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
        {"GBK", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
                 "x-gbk"}},
        {"gb18030", {"gb18030"}},
        {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
        {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
        {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
        {"Shift_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
        {"EUC-KR", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
                    "ksc5601", "ksc_5601", "windows-949"}},
        {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
        {"UTF-16BE", {"unicodefffe", "utf-16be"}},
        {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
        {"x-user-defined", {"x-user-defined"}},
    }};
    return table;
}

// The names glibc's iconv knows these encodings by (closest match of the decoder the standard describes).
const char* iconv_name(std::string_view encoding) {
    // Only names that need translating are listed. GBK is read with the GB18030 converter, which
    // covers it as a superset.
    static const std::pair<const char*, const char*> names[] = {
        {"ISO-8859-8-I", "ISO-8859-8"}, {"macintosh", "MACINTOSH"}, {"windows-874", "CP874"},
        {"windows-1250", "CP1250"},     {"windows-1251", "CP1251"}, {"windows-1253", "CP1253"},
        {"windows-1254", "CP1254"},     {"windows-1255", "CP1255"}, {"windows-1256", "CP1256"},
        {"windows-1257", "CP1257"},     {"windows-1258", "CP1258"}, {"x-mac-cyrillic", "MAC-CYRILLIC"},
        {"GBK", "GB18030"},             {"gb18030", "GB18030"},     {"Big5", "BIG5-HKSCS"},
        {"Shift_JIS", "CP932"},         {"EUC-KR", "CP949"},
    };
    for (const auto& [name, iconv] : names)
        if (encoding == name) return iconv;
    // Null tells decode_text to pass the canonical name to iconv unchanged, as happens for
    // "KOI8-R" or "EUC-JP".
    return nullptr;
}

bool is_ascii_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The characters of an HTTP token. The delimiters '/', ';', '=' and '"' as well as blanks are not
// among them, so a token scan stops there.
bool is_token_char(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_http_white(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Returns `from` itself when no token starts there, which the callers take as an empty, malformed
// token. `from` may equal the size.
std::size_t token_end(std::string_view s, std::size_t from) {
    while (from < s.size() && is_token_char(s[from])) ++from;
    return from;
}

std::string decode_windows_1252(std::string_view bytes) {
    // Indexed by byte minus 0x80, so byte 0x85 takes entry 5, U+2026. The remaining bytes equal
    // their code points. Every byte therefore has a mapping and this decoder never produces
    // U+FFFD.
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x80 && b < 0xA0) append_utf8(out, high[b - 0x80]);
        else append_utf8(out, b);
    }
    return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
    std::string out;
    // Maps the upper half onto a private-use range: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
    for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
    return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    std::size_t i = 0;
    auto unit = [&](std::size_t at) -> char32_t {
        // Going through unsigned char keeps bytes from 0x80 up from turning negative and filling
        // the high bits. Big-endian 0x20 0xAC gives 0x20AC.
        auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    // Written as `i + 1 < size` so that an empty input cannot wrap a subtraction, and so that
    // unit() has both of its bytes.
    while (i + 1 < bytes.size()) {
        char32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                char32_t low = unit(i);
                // Only a real low surrogate is consumed with the high one. Otherwise `i` still
                // points at the second unit and the next turn decodes it: 0xD83D 0x0041 gives
                // U+FFFD followed by "A".
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    // For 0xD83D 0xDE00 this is 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate arriving here had no high one before it.
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD);  // a lone trailing byte
    return out;
}

struct IconvClose {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

std::string decode_with_iconv(std::string_view bytes, const char* name) {
    iconv_t raw = iconv_open("UTF-8", name);
    // iconv_open reports failure as -1, not null, so it is tested before the unique_ptr takes the
    // handle and would try to close it. An encoding iconv does not know is read as UTF-8.
    if (raw == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);
    std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose> cd(raw);
    std::string out;
    // iconv's signature wants a mutable pointer, but it advances only the pointer and does not
    // write to the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
        char* o = buffer;
        std::size_t o_left = sizeof buffer;
        std::size_t rc = iconv(cd.get(), &in, &in_left, &o, &o_left);
        // Saved at once, because the append below may allocate and change errno.
        int saved = errno;
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        // After success `in_left` is zero and the loop ends. After E2BIG the full buffer has just
        // been emptied into `out`, and the next turn converts the rest.
        if (rc != static_cast<std::size_t>(-1) || saved == E2BIG) continue;
        append_utf8(out, 0xFFFD);
        if (saved != EILSEQ) break;  // the input ends inside a character
        // Skips a single byte of the invalid sequence and resumes behind it, so valid text after
        // the damage survives.
        ++in;
        --in_left;
    }
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    iconv(cd.get(), nullptr, nullptr, &o, &o_left);  // the end of a stateful encoding's shift sequence
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    return out;
}

}  // namespace

std::optional<std::string> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_white(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_white(label.back())) label.remove_suffix(1);
    // The table is searched in order and compared in full, so " Latin1\n" matches "latin1" and
    // gives windows-1252, while a partial label matches nothing.
    std::string wanted = ascii_lower(label);
    for (const auto& group : label_table())
        for (const char* l : group.labels)
            if (wanted == l) return std::string(group.encoding);
    return std::nullopt;
}

std::optional<std::string> content_type_charset(std::string_view value) {
    // Checks the whole value before parsing, so one bad character rejects it even behind a good
    // charset. Bytes from 0x80 up fail whether char is signed or not.
    for (char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    std::string_view s = trim_http_white(value);
    std::size_t i = token_end(s, 0);
    // A nonempty type and a slash are required. In "text/html; charset=utf-8" this stops at 4 and
    // the subtype ends at 9.
    if (i == 0 || i >= s.size() || s[i] != '/') return std::nullopt;
    std::size_t sub = token_end(s, i + 1);
    if (sub == i + 1) return std::nullopt;
    i = sub;
    std::optional<std::string> charset;
    // Each turn consumes one ";name=value" with optional blanks around the semicolon. The loop
    // ends only at the end of the value, so malformed text after a charset still rejects the whole
    // value.
    while (true) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size()) break;
        if (s[i] != ';') return std::nullopt;
        ++i;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size()) break;  // a trailing ";" is tolerated
        std::size_t name_end = token_end(s, i);
        // No blanks are accepted around "=": in "charset =utf-8" the name ends at the blank and
        // the value is refused.
        if (name_end == i || name_end >= s.size() || s[name_end] != '=') return std::nullopt;
        std::string name = ascii_lower(s.substr(i, name_end - i));
        i = name_end + 1;
        std::string param;
        if (i < s.size() && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char c = s[i++];
                // A backslash makes the next character literal, so an escaped quote does not close
                // the string. As the very last character it has nothing to escape, and the missing
                // closing quote then rejects the value.
                if (c == '\\' && i < s.size()) {
                    param += s[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    param += c;
                }
            }
            if (!closed) return std::nullopt;
        } else {
            std::size_t end = token_end(s, i);
            // An unquoted value may not be empty, though a quoted one may.
            if (end == i) return std::nullopt;
            param = std::string(s.substr(i, end - i));
            i = end;
        }
        // The first charset wins; later ones are still checked for form but ignored.
        if (name == "charset" && !charset) charset = std::move(param);
    }
    return charset;
}

std::string decode_text(std::string_view bytes, std::string_view encoding) {
    // The marks are tested before any encoding name, so they override even "replacement". They are
    // cut off here because the decoders would keep them as U+FEFF.
    if (bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    if (encoding == "UTF-8") return lossy_utf8(bytes);
    if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
    if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
    if (encoding == "windows-1252") return decode_windows_1252(bytes);
    if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
    // The content is deliberately not decoded: a body of any nonzero length becomes a single
    // U+FFFD.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    const char* name = iconv_name(encoding);
    // The temporary string lives until the end of this full expression, so its c_str() stays valid
    // throughout the call.
    return decode_with_iconv(bytes, name ? name : std::string(encoding).c_str());
}

std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type) {
    // Stays in force when the header is absent, does not parse, has no charset or names an unknown
    // label.
    std::string encoding = "UTF-8";
    if (content_type) {
        if (auto charset = content_type_charset(*content_type)) {
            if (auto known = encoding_for_label(*charset)) encoding = *known;
        }
    }
    return decode_text(bytes, encoding);
}

}  // namespace orvex
