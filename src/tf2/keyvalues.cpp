/*
 * Parses Valve's KeyValues text into a tree of ordered key and value entries, and looks keys up in
 * it. parse_vdf starts a cursor that the tokenizer and the recursive object parser share, each
 * moving it past what it has read. parse_vdf_object takes tokens in pairs, a key and then a text
 * or an opening brace. The first error ends the parse and is passed up unchanged, with no partial
 * tree.
 */
#include "tf2/keyvalues.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace orvex {

namespace {

constexpr const char* kUnterminatedEscape = "unterminated escape";
constexpr const char* kUnterminatedString = "unterminated string";
constexpr const char* kExpectedKey = "expected key, found '{'";
constexpr const char* kUnexpectedClose = "unexpected closing brace";
constexpr const char* kMissingClose = "missing closing brace";
constexpr const char* kKeyWithoutValue = "key without value";
constexpr const char* kTooDeep = "nesting too deep";

// The position is a byte offset into the whole input, and errors report it as it stands when they
// are raised, often just past the offending token. peek() does no bounds check, so at_end() must
// be asked first.
struct VdfCursor {
    std::string_view input;
    std::size_t pos = 0;

    bool at_end() const { return pos >= input.size(); }
    char peek() const { return input[pos]; }
    VdfError error(const char* message) const { return {message, pos}; }
};

// The text is filled for Text tokens only. An empty quoted string is still a Text token, so test
// the kind and not whether the text is empty.
struct VdfToken {
    enum class Kind { Text, OpenBrace, CloseBrace, End };
    Kind kind;
    std::string text;
};

// Vertical tab is deliberately absent: Steam's own reader treats it as part of a word.
bool is_vdf_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool ends_bare_word(char c) { return is_vdf_space(c) || c == '"' || c == '{' || c == '}'; }

// White space, "//" comments and "[...]" platform conditions carry no meaning for us.
void skip_ignorable(VdfCursor& cur) {
    while (!cur.at_end()) {
        char c = cur.peek();
        if (is_vdf_space(c)) {
            ++cur.pos;
        } else if (c == '/' && cur.pos + 1 < cur.input.size() && cur.input[cur.pos + 1] == '/') {
            std::size_t nl = cur.input.find('\n', cur.pos);
            // The newline itself stays and is skipped as white space on the next round. A comment
            // on the last line, with no newline, runs to the end of the input.
            cur.pos = nl == std::string_view::npos ? cur.input.size() : nl;
        } else if (c == '[') {
            std::size_t close = cur.input.find(']', cur.pos);
            // A condition that is never closed swallows the rest of the input, and the parser then
            // sees End.
            cur.pos = close == std::string_view::npos ? cur.input.size() : close + 1;
        } else {
            return;
        }
    }
}

// The cursor must stand on the opening quote. Braces, comment marks and line breaks inside the
// quotes are ordinary text.
std::expected<VdfToken, VdfError> read_quoted(VdfCursor& cur) {
    ++cur.pos;  // opening quote
    std::string buf;
    while (!cur.at_end()) {
        char c = cur.input[cur.pos++];
        // Bytes are collected raw and decoded once here, because a multi-byte character arrives
        // one byte at a time.
        if (c == '"') return VdfToken{VdfToken::Kind::Text, lossy_utf8(buf)};
        if (c != '\\') {
            buf += c;
            continue;
        }
        if (cur.at_end()) return std::unexpected(cur.error(kUnterminatedEscape));
        char e = cur.input[cur.pos++];
        switch (e) {
            case '"': buf += '"'; break;
            case '\\': buf += '\\'; break;
            case 'n': buf += '\n'; break;
            case 't': buf += '\t'; break;
            default:
                // Windows paths in Steam's files use single backslashes; keep them as written.
                buf += '\\';
                // Both characters are kept, so "C:\Games" comes out unchanged.
                buf += e;
        }
    }
    return std::unexpected(cur.error(kUnterminatedString));
}

// The caller has ruled out white space, quotes and braces, so at least one byte is consumed and
// the parse moves forward. Ignorable text is recognized only before a token: "a//b" and "a[b]" are
// single words.
VdfToken read_bare(VdfCursor& cur) {
    std::size_t start = cur.pos;
    while (!cur.at_end() && !ends_bare_word(cur.peek())) ++cur.pos;
    return {VdfToken::Kind::Text, lossy_utf8(cur.input.substr(start, cur.pos - start))};
}

std::expected<VdfToken, VdfError> next_vdf_token(VdfCursor& cur) {
    skip_ignorable(cur);
    if (cur.at_end()) return VdfToken{VdfToken::Kind::End, {}};
    char c = cur.peek();
    if (c == '"') return read_quoted(cur);
    if (c == '{' || c == '}') {
        ++cur.pos;
        return VdfToken{c == '{' ? VdfToken::Kind::OpenBrace : VdfToken::Kind::CloseBrace, {}};
    }
    return read_bare(cur);
}

// `depth` counts the objects that enclose this one. The recursion is bounded by
// kVdfMaxDepth, so a hostile file in a folder the player picks cannot exhaust the stack.
std::expected<VdfEntries, VdfError> parse_vdf_object(VdfCursor& cur, std::size_t depth) {
    // Depth 0 is the file itself, which ends with the input. A nested object ends only with its
    // brace, so the same token closes one and is an error in the other.
    const bool nested = depth > 0;
    VdfEntries entries;
    while (true) {
        auto key = next_vdf_token(cur);
        if (!key) return std::unexpected(key.error());
        switch (key->kind) {
            case VdfToken::Kind::End:
                if (nested) return std::unexpected(cur.error(kMissingClose));
                return entries;
            case VdfToken::Kind::CloseBrace:
                if (nested) return entries;
                return std::unexpected(cur.error(kUnexpectedClose));
            case VdfToken::Kind::OpenBrace: return std::unexpected(cur.error(kExpectedKey));
            case VdfToken::Kind::Text: break;
        }

        auto value = next_vdf_token(cur);
        if (!value) return std::unexpected(value.error());
        switch (value->kind) {
            case VdfToken::Kind::Text:
                // Entries are appended in file order and a repeated key is kept, not merged or
                // replaced.
                entries.emplace_back(std::move(key->text), VdfValue{std::move(value->text)});
                break;
            case VdfToken::Kind::OpenBrace: {
                // Tested before descending, so objects may nest exactly kVdfMaxDepth deep below
                // the top level.
                if (depth + 1 > kVdfMaxDepth) return std::unexpected(cur.error(kTooDeep));
                // The child reads from the same cursor and leaves it just after its closing brace,
                // where this loop goes on with the next key.
                auto child = parse_vdf_object(cur, depth + 1);
                if (!child) return std::unexpected(child.error());
                entries.emplace_back(std::move(key->text), VdfValue{std::move(*child)});
                break;
            }
            case VdfToken::Kind::End:
            case VdfToken::Kind::CloseBrace: return std::unexpected(cur.error(kKeyWithoutValue));
        }
    }
}

}  // namespace

std::string VdfError::display() const { return fmt::format("VDF parse error at byte {}: {}", position, message); }

std::expected<VdfValue, VdfError> parse_vdf(std::string_view input) {
    VdfCursor cur{input, 0};
    // Skips a UTF-8 byte order mark by moving the cursor and not by cutting the input, so error
    // positions still count from the first byte.
    if (input.starts_with("\xEF\xBB\xBF")) cur.pos = 3;
    auto entries = parse_vdf_object(cur, 0);
    if (!entries) return std::unexpected(entries.error());
    return VdfValue{std::move(*entries)};
}

// With repeated keys the first one wins. The pointer leads into the given value, so it must not be
// used after that value is changed or destroyed. Null means either no such key or a value without
// entries.
const VdfValue* vdf_get(const VdfValue& value, std::string_view key) {
    const VdfEntries* entries = value.entries();
    if (!entries) return nullptr;
    for (const auto& [k, v] : *entries)
        if (ascii_iequals(k, key)) return &v;
    return nullptr;
}

}  // namespace orvex
