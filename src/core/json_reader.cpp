/*
 * Turns JSON text into values by two routes. The strict route is a recursive descent over one
 * forward-moving cursor: each step starts on the first byte of what it reads and leaves the cursor
 * just past it, and the first failure travels up unchanged as a message with its position. The
 * text is kept beside the value, so a later complaint about one value can be placed by walking
 * that text again along a JSON pointer, skipping values instead of building them. The other route
 * feeds nlohmann's SAX parser into the shared builder and reports only success or failure.
 */
#include "core/json_reader.hpp"

#include "core/json_builder.hpp"
#include "core/text.hpp"

#include <charconv>
#include <fmt/format.h>

namespace orvex {
namespace {

// The cursor never moves back, so a Reader serves one run() or one find(). It holds a view, and
// the text must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::expected<ParsedJson, std::string> run() {
        skip_ws();
        auto v = value(0);
        if (!v) return std::unexpected(v.error());
        skip_ws();
        // Catches what a value leaves behind as well as plain extra text: in "01" the number ends
        // after the 0, and the 1 is refused here.
        if (i_ < s_.size()) return std::unexpected(error_here("trailing characters"));
        return ParsedJson{std::move(*v), std::string(s_)};
    }

    // Where the value at `pointer` starts, in a text this reader accepted.
    std::optional<JsonPosition> find(std::string_view pointer) {
        // Each round of the loop below takes one token and moves the cursor from a container to
        // the start of the member it names. Splitting at every '/' is sound because a slash inside
        // a key is written "~1" in a pointer.
        skip_ws();
        if (pointer.empty()) return at_end() ? std::nullopt : std::optional(here());
        if (pointer.front() != '/') return std::nullopt;
        std::size_t start = 1;
        while (true) {
            const std::size_t slash = pointer.find('/', start);
            const std::string_view token = pointer.substr(start, slash == std::string_view::npos ? pointer.npos : slash - start);
            if (!enter(token)) return std::nullopt;
            if (slash == std::string_view::npos) return here();
            start = slash + 1;
        }
    }

private:
    using json = nlohmann::ordered_json;
    using R = std::expected<json, std::string>;

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    // Offset of the first byte of the current line; it changes together with line_.
    std::size_t line_start_ = 0;

    JsonPosition here() const { return {line_, i_ - line_start_ + 1}; }
    std::string error_at(JsonPosition p, std::string_view what) const {
        return fmt::format("{} at line {} column {}", what, p.line, p.column);
    }
    std::string error_here(std::string_view what) const { return error_at(here(), what); }
    std::unexpected<std::string> fail_here(std::string_view what) const { return std::unexpected(error_here(what)); }

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    // Needs a byte under the cursor. Any step that may pass a line feed has to go through here, or
    // later positions would be wrong.
    void advance() {
        if (s_[i_] == '\n') {
            ++line_;
            line_start_ = i_ + 1;
        }
        ++i_;
    }
    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
    }

    // Expects white space to be skipped already. `depth` is the number of containers around this
    // value; array() and object() check it before they recurse.
    R value(std::size_t depth) {
        if (at_end()) return fail_here("EOF while parsing a value");
        switch (peek()) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': {
                auto str = string();
                if (!str) return std::unexpected(str.error());
                return json(*str);  // a copy, without the room the string grew with
            }
            case 't': return literal("true", json(true));
            case 'f': return literal("false", json(false));
            case 'n': return literal("null", json(nullptr));
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
                return fail_here("expected value");
        }
    }

    // Compares byte by byte, so an error points at the first wrong letter. What follows the word
    // is left to the caller: "truex" fails there on the x.
    R literal(std::string_view word, json v) {
        for (char c : word) {
            if (at_end()) return fail_here("EOF while parsing a value");
            if (peek() != c) return fail_here("expected value");
            advance();
        }
        return v;
    }

    // First walks the JSON grammar for a number, then converts exactly the bytes it walked. The
    // walk is needed because from_chars follows its own rules and would, for one, accept leading
    // zeros.
    R number() {
        std::size_t start = i_;
        bool is_float = false;
        if (peek() == '-') advance();
        if (at_end()) return fail_here("EOF while parsing a value");
        if (peek() == '0') {
            advance();
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        } else {
            return fail_here("invalid number");
        }
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (at_end() || peek() < '0' || peek() > '9') return fail_here("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end() || peek() < '0' || peek() > '9') return fail_here("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        std::string_view text = s_.substr(start, i_ - start);
        // Whole numbers stay exact where 64 bits hold them: signed after a minus, unsigned
        // otherwise. One that does not fit falls through to double, so 18446744073709551615 stays
        // an integer and 18446744073709551616 becomes a rounded floating-point value.
        if (!is_float) {
            if (text[0] == '-') {
                std::int64_t v = 0;
                auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (ec == std::errc() && p == text.data() + text.size()) return json(v);
            } else {
                std::uint64_t v = 0;
                auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (ec == std::errc() && p == text.data() + text.size()) return json(v);
            }
        }
        double d = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        // Reached by a number such as 1e400. The cursor is already past the number, so the
        // position is that of its end.
        if (ec != std::errc()) return fail_here("number out of range");
        return json(d);
    }

    // Reads exactly four hex digits of either case, the first being the most significant: "00e9"
    // gives 14 * 16 + 9 = 233.
    std::expected<char32_t, std::string> hex4() {
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return fail_here("EOF while parsing a string");
            char c = peek();
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) return fail_here("invalid escape");
            v = v * 16 + static_cast<char32_t>(d);
            advance();
        }
        return v;
    }

    // Must be called on the opening quote. Returns the decoded text, with the cursor after the
    // closing quote.
    std::expected<std::string, std::string> string() {
        advance();  // opening quote
        std::string out;
        while (true) {
            if (at_end()) return fail_here("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                advance();
                return out;
            }
            if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                advance();
                if (at_end()) return fail_here("EOF while parsing a string");
                char e = peek();
                // The letter is passed before the switch, so hex4() starts on the first digit, and
                // an unknown escape is reported one column after its letter.
                advance();
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        auto hi = hex4();
                        if (!hi) return std::unexpected(hi.error());
                        char32_t cp = *hi;
                        // A trailing surrogate is only valid right after a leading one, and that
                        // pair is consumed whole below; one met here stands alone.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone trailing surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                                return fail_here("lone leading surrogate in hex escape");
                            advance();
                            advance();
                            auto lo = hex4();
                            if (!lo) return std::unexpected(lo.error());
                            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: return fail_here("invalid escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                advance();
                continue;
            }
            // Raw bytes from 0x80 up must form a whole UTF-8 sequence, which is copied as it
            // stands.
            std::size_t n = utf8_sequence_length(s_, i_);
            if (n == 0) return fail_here("invalid unicode code point");
            out.append(s_.substr(i_, n));
            // Stepping past advance() is fine here, since no byte of a multi-byte UTF-8 sequence
            // is a line feed.
            i_ += n;
        }
    }

    // Moves from the start of a container to the start of its member or element
    // named by `token`; false when it has none.
    bool enter(std::string_view token) {
        if (at_end()) return false;
        if (peek() == '[') {
            auto wanted = array_index(token);
            if (!wanted) return false;
            advance();
            // For token "1" in "[10, 20]", round 0 skips 10 and its comma, and round 1 stops on
            // the 2 of 20. The check for ']' comes first, so an index equal to the length finds
            // nothing.
            for (std::size_t index = 0;; ++index) {
                skip_ws();
                if (at_end() || peek() == ']') return false;
                if (index == *wanted) return true;
                if (!skip_to_next()) return false;
            }
        }
        if (peek() == '{') {
            advance();
            while (true) {
                skip_ws();
                if (at_end() || peek() != '"') return false;
                auto key = string();
                if (!key) return false;
                skip_ws();
                if (at_end() || peek() != ':') return false;
                advance();
                skip_ws();
                // The key is decoded and then escaped the way pointers are, rather than unescaping
                // the token: key "a/b" becomes "a~1b" and matches that token. White space after
                // the colon is already skipped, so the cursor is on the value.
                if (json_pointer_token(*key) == token) return true;
                if (!skip_to_next()) return false;
            }
        }
        return false;
    }

    // An array index as a pointer writes it: decimal digits, no leading zero.
    static std::optional<std::size_t> array_index(std::string_view token) {
        if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
        std::size_t n = 0;
        // from_chars takes no sign for an unsigned type and reports overflow, and the check on `p`
        // refuses a tail as in "12x".
        auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
        if (ec != std::errc() || p != token.data() + token.size()) return std::nullopt;
        return n;
    }

    // Skips the value here and the comma after it; false at the end of its container.
    bool skip_to_next() {
        skip_value();
        skip_ws();
        if (at_end() || peek() != ',') return false;
        advance();
        return true;
    }

    // Skips one value of a text already read, without building it and without recursion.
    void skip_value() {
        if (at_end()) return;
        if (peek() == '"') return skip_string();
        if (peek() != '{' && peek() != '[') {
            while (!at_end() && peek() != ',' && peek() != ']' && peek() != '}' && peek() != ' ' && peek() != '\t' &&
                   peek() != '\n' && peek() != '\r')
                advance();
            return;
        }
        // One counter serves both kinds of bracket, which is enough because they are known to
        // match. It becomes 1 on the first round, and the value ends when it returns to 0.
        std::size_t open = 0;
        do {
            const char c = peek();
            // Strings are passed whole, so that a bracket inside one, as in ["]"], is not counted.
            if (c == '"') {
                skip_string();
                continue;
            }
            if (c == '{' || c == '[') ++open;
            if (c == '}' || c == ']') --open;
            advance();
        } while (open > 0 && !at_end());
    }

    void skip_string() {
        advance();  // opening quote
        while (!at_end() && peek() != '"') {
            // Steps over the backslash, and the next line over the byte after it, so an escaped
            // quote does not end the string.
            if (peek() == '\\') advance();
            if (!at_end()) advance();
        }
        if (!at_end()) advance();
    }

    R array(std::size_t depth) {
        // The outermost container has depth 0, so with a limit of 128 the depths 0 to 127 pass and
        // the 129th nested container is refused before it is entered.
        if (depth >= kMaxJsonDepth) return fail_here("recursion limit exceeded");
        advance();
        json arr = json::array();
        skip_ws();
        // The empty array is handled only here, before the loop. After a comma the loop demands a
        // value, so "[1,]" fails on the bracket.
        if (!at_end() && peek() == ']') {
            advance();
            return arr;
        }
        while (true) {
            skip_ws();
            auto v = value(depth + 1);
            if (!v) return v;
            arr.push_back(std::move(*v));
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing a list");
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == ']') {
                advance();
                return arr;
            }
            return fail_here("expected `,` or `]`");
        }
    }

    R object(std::size_t depth) {
        if (depth >= kMaxJsonDepth) return fail_here("recursion limit exceeded");
        advance();
        json obj = json::object();
        // The index refers to the member list inside `obj`, so members have to be added through
        // `keys`; one added directly would be unknown to it.
        ObjectKeys keys(obj.get_ref<json::object_t&>());
        skip_ws();
        if (!at_end() && peek() == '}') {
            advance();
            return obj;
        }
        while (true) {
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() != '"') return fail_here("key must be a string");
            // Taken before string() moves the cursor, so that a duplicate is reported at its
            // opening quote.
            JsonPosition key_pos = here();
            auto key = string();
            if (!key) return std::unexpected(key.error());
            auto member = keys.member(*key);
            if (member.repeated) return std::unexpected(error_at(key_pos, fmt::format("duplicate key `{}`", *key)));
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() != ':') return fail_here("expected `:`");
            advance();
            skip_ws();
            auto v = value(depth + 1);
            if (!v) return v;
            *member.value = std::move(*v);  // nothing was added to `obj` since
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() == ',') {
                advance();
                continue;
            }
            if (peek() == '}') {
                advance();
                return obj;
            }
            return fail_here("expected `,` or `}`");
        }
    }
};

}  // namespace

// Works in a single pass, so the '~' it writes for a slash is not escaped again: "a~/b" becomes
// "a~0~1b". find() depends on this exact form when it compares keys.
std::string json_pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Scans `source` from its start on each call, a cost that falls only on the error path. The
// position is that of the value in the text as read, whatever has been done to `value` since.
std::string ParsedJson::located(const std::string& pointer, std::string_view text) const {
    auto at = Reader(source).find(pointer);
    if (!at) return std::string(text);
    return fmt::format("{} at line {} column {}", text, at->line, at->column);
}

std::expected<ParsedJson, std::string> read_json_strict(std::string_view text) { return Reader(text).run(); }

std::optional<nlohmann::ordered_json> parse_json_bounded(std::string_view text) {
    JsonValueBuilder builder;
    // On failure the partly built value is dropped together with the builder, so a caller never
    // sees half a document.
    if (!read_json_events(text, builder)) return std::nullopt;
    return builder.take();
}

}  // namespace orvex
