#include <gtest/gtest.h>

#include "core/json_reader.hpp"

namespace orvex {
namespace {

TEST(JsonReaderTest, ReadsValuesKeepingKeyOrder) {
    auto r = read_json_strict(R"( {"b": [1, -2, 3.5, true, null], "a": "\u00e9\ud83d\ude00\n"} )");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->value.dump(), "{\"b\":[1,-2,3.5,true,null],\"a\":\"\u00e9\U0001F600\\n\"}");
    EXPECT_TRUE(r->value["b"][0].is_number_unsigned());
    EXPECT_TRUE(r->value["b"][1].is_number_integer());
}

TEST(JsonReaderTest, RejectionsNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"{\"a\": 1,\n \"a\": 2}", "duplicate key `a` at line 2 column 2"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1,]", "expected value at line 1 column 4"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"01", "trailing characters at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto r = read_json_strict(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(JsonReaderTest, DeepNestingFailsInsteadOfOverflowing) {
    std::string deep(100000, '[');
    auto r = read_json_strict(deep);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReaderTest, PositionsOfValuesAreRecordedByPointer) {
    auto r = read_json_strict("{\n  \"x\": [10,\n    {\"a/b\": 2}]\n}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->located("/x/1/a~1b", "bad"), "bad at line 3 column 13");
    EXPECT_EQ(r->located("/missing", "bad"), "bad");
}

}  // namespace
}  // namespace orvex
