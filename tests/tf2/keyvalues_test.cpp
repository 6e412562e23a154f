/*
 * Checks the KeyValues reader from text to tree, its errors, and lookup in the result. Accepted
 * inputs are compared through render, which flattens a tree into one line so that order, nesting
 * and repeated keys show in a single string. Refused inputs are compared by message and by the
 * number of bytes read when parsing stopped. The nesting tests use a generated input to find the
 * exact depth at which kVdfMaxDepth takes effect.
 */
#include <gtest/gtest.h>

#include <string>

#include "tf2/keyvalues.hpp"

namespace orvex {
namespace {

// A compact rendering of a tree: {key=value,key={...}}, strings in brackets.
std::string render(const VdfValue& v) {
    // A value is either a string or a list of entries, so once string() gives null, entries() can
    // be dereferenced.
    if (const std::string* s = v.string()) return "<" + *s + ">";
    std::string out = "{";
    for (const auto& [k, child] : *v.entries()) {
        // Beyond one character, out already holds an entry after the brace, so a comma is due.
        if (out.size() > 1) out += ",";
        out += k + "=" + render(child);
    }
    return out + "}";
}

struct ParseCase {
    std::string input;
    std::string tree;
};

TEST(KeyValuesTest, ReadsTheTextForms) {
    const std::string bom = "\xEF\xBB\xBF";
    // Bracketed conditions are skipped without being evaluated, and an unclosed one swallows the
    // rest of the text. Comment and bracket signs count only at the start of a token: "a//b" and
    // "a[x]" are whole keys. Unknown escapes, \r among them, keep their backslash. A form feed
    // separates tokens but a vertical tab does not, and invalid UTF-8 bytes become U+FFFD.
    const ParseCase cases[] = {
        {"", "{}"},
        {" \t\r\n\f// only a comment\n   // and one at the end", "{}"},
        {bom, "{}"},
        {bom + "a b", "{a=<b>}"},
        {"\"k\" \"v\" [$WIN32]", "{k=<v>}"},
        {"\"k\" [$WIN32||$POSIX] \"v\"", "{k=<v>}"},
        {"k v [never closed \"x\" \"y\"", "{k=<v>}"},
        {"a//b c", "{a//b=<c>}"},
        {"// note\nk v // trailing\n", "{k=<v>}"},
        {"/a b", "{/a=<b>}"},
        {"a[x] b", "{a[x]=<b>}"},
        {R"("k" "a\qb")", "{k=<a\\qb>}"},
        {R"("k" "C:\\Games\\Steam")", "{k=<C:\\Games\\Steam>}"},
        {R"("k" "say \"hi\"\tthen\nnext")", "{k=<say \"hi\"\tthen\nnext>}"},
        {R"("k" "a\rb")", "{k=<a\\rb>}"},
        {"\"k\" \"line one\nline two\"", "{k=<line one\nline two>}"},
        {"path 1 path 2", "{path=<1>,path=<2>}"},
        {"a\tb\fc\rd", "{a=<b>,c=<d>}"},
        {"a\vb c", "{a\vb=<c>}"},
        {"\"a\"{\"b\"{\"c\" \"d\"}e f}g h", "{a={b={c=<d>},e=<f>},g=<h>}"},
        {"k \"\"", "{k=<>}"},
        {"\"ke\xFFy\" v\xFF", "{ke\xEF\xBF\xBDy=<v\xEF\xBF\xBD>}"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_vdf(c.input);
        ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().display();
        EXPECT_EQ(render(*parsed), c.tree) << c.input;
    }
}

struct ErrorCase {
    std::string input;
    std::string message;
    std::size_t position;
};

TEST(KeyValuesTest, FailsWithTheReasonAndWhereReadingStopped) {
    // Positions count the bytes consumed, including the character that caused the error: in "a }"
    // the brace is the third byte, giving 3. Unterminated strings report the end of the input.
    const ErrorCase cases[] = {
        {"a", "key without value", 1},
        {"a }", "key without value", 3},
        {"a { b }", "key without value", 7},
        {"a \n\n", "key without value", 4},
        {"\"k\" {", "missing closing brace", 5},
        {"a { b { c d }", "missing closing brace", 13},
        {"}", "unexpected closing brace", 1},
        {"a { b c } }", "unexpected closing brace", 11},
        {"{", "expected key, found '{'", 1},
        {"a { {", "expected key, found '{'", 5},
        {"\"k\" \"v", "unterminated string", 6},
        {"\"", "unterminated string", 1},
        {"\"k\" \"v\\", "unterminated escape", 7},
    };
    for (const auto& c : cases) {
        // A byte order mark is skipped but still counted, so each position moves by its 3 bytes.
        for (bool bom : {false, true}) {
            std::string input = (bom ? "\xEF\xBB\xBF" : "") + c.input;
            auto parsed = parse_vdf(input);
            ASSERT_FALSE(parsed) << input;
            EXPECT_EQ(parsed.error().message, c.message) << input;
            EXPECT_EQ(parsed.error().position, c.position + (bom ? 3 : 0)) << input;
        }
    }
}

TEST(KeyValuesTest, ErrorDisplayNamesPositionThenReason) {
    auto parsed = parse_vdf("\"k\" {");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().display(), "VDF parse error at byte 5: missing closing brace");
}

// Two levels give "k{k{a b}}", so each level costs two bytes before the innermost pair.
std::string nested(std::size_t levels) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += "k{";
    s += "a b";
    s += std::string(levels, '}');
    return s;
}

TEST(KeyValuesTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
    // The limit itself is still accepted; one level more is the first refusal.
    EXPECT_TRUE(parse_vdf(nested(kVdfMaxDepth)));

    auto too_deep = parse_vdf(nested(kVdfMaxDepth + 1));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(std::string(too_deep.error().message), "nesting too deep");
    EXPECT_EQ(too_deep.error().position, 2 * (kVdfMaxDepth + 1));  // just after the "{" one level too deep

    // A million levels that never close must be refused for depth as they are read. A recursive
    // reader without a limit could run out of stack long before reaching the end and noticing the
    // missing braces.
    std::string hostile;
    for (int i = 0; i < 1'000'000; ++i) hostile += "k{";
    auto refused = parse_vdf(hostile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::string(refused.error().message), "nesting too deep");
}

// Repeated keys stay in the tree, and lookup returns the first, so "path" gives "one". A prefix
// such as "pat" is no match.
TEST(KeyValuesTest, LookupFoldsOnlyAsciiLettersAndTakesTheFirstMatch) {
    auto tree = parse_vdf("GameInfo { path one path two } \"\xC3\x89t\xC3\xA9\" x");
    ASSERT_TRUE(tree);
    const VdfValue* info = vdf_get(*tree, "gameinfo");
    ASSERT_NE(info, nullptr);
    ASSERT_NE(vdf_get(*info, "PATH"), nullptr);
    EXPECT_EQ(*vdf_get(*info, "PATH")->string(), "one");
    EXPECT_EQ(vdf_get(*info, "pat"), nullptr);
    EXPECT_NE(vdf_get(*tree, "\xC3\x89t\xC3\xA9"), nullptr);
    EXPECT_EQ(vdf_get(*tree, "\xC3\xA9t\xC3\xA9"), nullptr);  // É and é differ
    EXPECT_EQ(vdf_get(*vdf_get(*info, "path"), "anything"), nullptr);  // a String holds no keys
}

}  // namespace
}  // namespace orvex
