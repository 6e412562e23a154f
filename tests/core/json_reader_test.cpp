#include <gtest/gtest.h>

#include <functional>

#include <malloc.h>

#include "core/json_reader.hpp"
#include "support/bounded_work.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;

std::string object_of_keys(std::size_t n) {
    std::string s = "{";
    for (std::size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return s + "}";
}

std::string array_of_empty_objects(std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += i ? ",{}" : "{}";
    return s + "]";
}

// Keys keep their order, and each has its own value.
bool is_object_of_keys(const json& v, std::size_t n) {
    if (!v.is_object() || v.size() != n) return false;
    std::size_t i = 0;
    for (const auto& [key, value] : v.items()) {
        if (key != "k" + std::to_string(i) || value != i) return false;
        ++i;
    }
    return true;
}

bool is_array_of_empty_objects(const json& v, std::size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    for (const json& e : v)
        if (e != json::object()) return false;
    return true;
}

std::size_t heap_in_use() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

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

TEST(JsonReaderTest, PositionsOfValuesAreFoundByPointer) {
    struct Case {
        const char* text;
        const char* pointer;
        const char* located;
    };
    const Case cases[] = {
        {"{\n  \"x\": [10,\n    {\"a/b\": 2}]\n}", "/x/1/a~1b", "bad at line 3 column 13"},
        {"{\n  \"x\": [10,\n    {\"a/b\": 2}]\n}", "/missing", "bad"},
        {" \r\n\t [1]", "", "bad at line 2 column 3"},
        {"[1]", "/0", "bad at line 1 column 2"},
        {R"({"\u0061b": [1,  2]})", "/ab/1", "bad at line 1 column 18"},
        {R"({"m~n": 1, "": 2, "a": {"b": 3}})", "/m~0n", "bad at line 1 column 9"},
        {R"({"m~n": 1, "": 2, "a": {"b": 3}})", "/", "bad at line 1 column 16"},
        {R"({"m~n": 1, "": 2, "a": {"b": 3}})", "/a/b", "bad at line 1 column 30"},
        // Strings with brackets, escaped quotes and multi-byte characters before the value
        // (columns count bytes).
        {"{\"s\": \"]}\\\"[{\\\\\", \"\xC3\xA9\": [-1.5e3, true, null, {\"v\": {}}]}", "/\xC3\xA9/3/v",
         "bad at line 1 column 52"},
        // No such value: not an index as a pointer writes one, past the end, inside a
        // scalar, not a pointer at all.
        {"[1, 2]", "/01", "bad"},
        {"[1, 2]", "/-", "bad"},
        {"[1, 2]", "/2", "bad"},
        {"[1, 2]", "/", "bad"},
        {R"({"a": 1})", "/a/b", "bad"},
        {R"({"a": 1})", "a", "bad"},
        {R"({"a": {}})", "/a/", "bad"},
    };
    for (const auto& c : cases) {
        auto r = read_json_strict(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(r->located(c.pointer, "bad"), c.located) << c.text << " " << c.pointer;
    }
}

// Reading must not slow down with the square of the members of one object or of
// one array: 1,000,000 members take about a second; a search of the members so far
// for each new one takes about half an hour.
TEST(JsonReaderTest, WideDocumentsAreReadInTimeLinearInTheirMembers) {
    const std::size_t n = 1'000'000;
    const std::string keys = object_of_keys(n);
    const std::string objects = array_of_empty_objects(n);
    const test::WorkBound bound{std::chrono::seconds(30), std::size_t(1) << 30};
    EXPECT_TRUE(test::runs_within(bound, [&] {
        auto a = read_json_strict(keys);
        auto b = read_json_strict(objects);
        return a && is_object_of_keys(a->value, n) && b && is_array_of_empty_objects(b->value, n);
    })) << "read_json_strict";
    EXPECT_TRUE(test::runs_within(bound, [&] {
        auto a = parse_json_bounded(keys);
        auto b = parse_json_bounded(objects);
        return a && is_object_of_keys(*a, n) && b && is_array_of_empty_objects(*b, n);
    })) << "parse_json_bounded";
}

// Where each value starts costs nothing per value: the strict reader holds its value
// and its text, and no more.
TEST(JsonReaderTest, PositionsCostNoMemoryPerValue) {
    // 1 MiB of arrays nested 128 deep, about 520,000 values.
    const std::string chain = std::string(127, '[') + std::string(127, ']');
    std::string text = "[";
    while (text.size() + chain.size() + 2 < (1u << 20)) text += (text.size() > 1 ? "," : "") + chain;
    text += "]";

    std::size_t before = heap_in_use();
    auto value = parse_json_bounded(text);
    const std::size_t value_bytes = heap_in_use() - before;
    ASSERT_TRUE(value);
    before = heap_in_use();
    auto parsed = read_json_strict(text);
    const std::size_t parsed_bytes = heap_in_use() - before;
    ASSERT_TRUE(parsed) << parsed.error();

    EXPECT_EQ(parsed->value, *value);
    EXPECT_LE(parsed_bytes, value_bytes + 2 * text.size()) << "value " << value_bytes << " B, parsed " << parsed_bytes << " B";
    EXPECT_EQ(parsed->located("/1000/0/0", "bad"), "bad at line 1 column " + std::to_string(1000 * 255 + 4));
}

// Outside input that repeats a key keeps its first place and takes the later value.
TEST(JsonReaderTest, BoundedParseKeepsTheLastValueOfARepeatedKeyInItsFirstPlace) {
    EXPECT_EQ(parse_json_bounded(R"({"a":1,"b":2,"a":3})")->dump(), R"({"a":3,"b":2})");
    EXPECT_EQ(parse_json_bounded(R"({"a":{"x":[1]},"b":[],"a":[2,{"y":0,"y":1}]})")->dump(), R"({"a":[2,{"y":1}],"b":[]})");
    EXPECT_EQ(parse_json_bounded(" \uFEFF"), std::nullopt);
    EXPECT_EQ(parse_json_bounded("\xEF\xBB\xBF[1]")->dump(), "[1]");  // as nlohmann's parser reads it
    EXPECT_EQ(parse_json_bounded("[1] x"), std::nullopt);
    EXPECT_EQ(parse_json_bounded("[1e999]"), std::nullopt);
}

}  // namespace
}  // namespace orvex
