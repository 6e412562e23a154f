#include "core/json_reader.hpp"

#include "core/text.hpp"

#include <charconv>
#include <fmt/format.h>
#include <set>

namespace orvex {
namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::expected<ParsedJson, std::string> run() {
        ParsedJson out;
        positions_ = &out.positions;
        skip_ws();
        auto v = value("", 0);
        if (!v) return std::unexpected(v.error());
        skip_ws();
        if (i_ < s_.size()) return std::unexpected(error_here("trailing characters"));
        out.value = std::move(*v);
        return out;
    }

private:
    using json = nlohmann::ordered_json;
    using R = std::expected<json, std::string>;

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::map<std::string, JsonPosition>* positions_ = nullptr;

    JsonPosition here() const { return {line_, i_ - line_start_ + 1}; }
    std::string error_at(JsonPosition p, std::string_view what) const {
        return fmt::format("{} at line {} column {}", what, p.line, p.column);
    }
    std::string error_here(std::string_view what) const { return error_at(here(), what); }
    std::unexpected<std::string> fail_here(std::string_view what) const { return std::unexpected(error_here(what)); }

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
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

    R value(const std::string& pointer, std::size_t depth) {
        if (at_end()) return fail_here("EOF while parsing a value");
        (*positions_)[pointer] = here();
        switch (peek()) {
            case '{': return object(pointer, depth);
            case '[': return array(pointer, depth);
            case '"': {
                auto str = string();
                if (!str) return std::unexpected(str.error());
                return json(std::move(*str));
            }
            case 't': return literal("true", json(true));
            case 'f': return literal("false", json(false));
            case 'n': return literal("null", json(nullptr));
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
                return fail_here("expected value");
        }
    }

    R literal(std::string_view word, json v) {
        for (char c : word) {
            if (at_end()) return fail_here("EOF while parsing a value");
            if (peek() != c) return fail_here("expected value");
            advance();
        }
        return v;
    }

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
        if (ec != std::errc()) return fail_here("number out of range");
        return json(d);
    }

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
            std::size_t n = utf8_sequence_length(s_, i_);
            if (n == 0) return fail_here("invalid unicode code point");
            out.append(s_.substr(i_, n));
            i_ += n;
        }
    }

    R array(const std::string& pointer, std::size_t depth) {
        if (depth >= kMaxJsonDepth) return fail_here("recursion limit exceeded");
        advance();
        json arr = json::array();
        skip_ws();
        if (!at_end() && peek() == ']') {
            advance();
            return arr;
        }
        while (true) {
            skip_ws();
            auto v = value(pointer + "/" + std::to_string(arr.size()), depth + 1);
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

    R object(const std::string& pointer, std::size_t depth) {
        if (depth >= kMaxJsonDepth) return fail_here("recursion limit exceeded");
        advance();
        json obj = json::object();
        std::set<std::string, std::less<>> seen;
        skip_ws();
        if (!at_end() && peek() == '}') {
            advance();
            return obj;
        }
        while (true) {
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() != '"') return fail_here("key must be a string");
            JsonPosition key_pos = here();
            auto key = string();
            if (!key) return std::unexpected(key.error());
            if (!seen.insert(*key).second) return std::unexpected(error_at(key_pos, fmt::format("duplicate key `{}`", *key)));
            skip_ws();
            if (at_end()) return fail_here("EOF while parsing an object");
            if (peek() != ':') return fail_here("expected `:`");
            advance();
            skip_ws();
            auto v = value(pointer + "/" + json_pointer_token(*key), depth + 1);
            if (!v) return v;
            obj[*key] = std::move(*v);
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

std::string json_pointer_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

std::string ParsedJson::located(const std::string& pointer, std::string_view text) const {
    auto it = positions.find(pointer);
    if (it == positions.end()) return std::string(text);
    return fmt::format("{} at line {} column {}", text, it->second.line, it->second.column);
}

std::expected<ParsedJson, std::string> read_json_strict(std::string_view text) { return Reader(text).run(); }

namespace {
struct TooDeep {};
}  // namespace

std::optional<nlohmann::ordered_json> parse_json_bounded(std::string_view text) {
    using json = nlohmann::ordered_json;
    // `depth` counts the containers already open when a new one starts.
    auto bound = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kMaxJsonDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const json::exception&) {
        return std::nullopt;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

}  // namespace orvex
