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
// one array: a search of the members so far for each new one makes 160,000 members
// take about 256 times as long as 10,000, where reading them once takes about 16 times.
TEST(JsonReaderTest, WideDocumentsAreReadInTimeLinearInTheirMembers) {
    using Reader = std::optional<json> (*)(std::string_view);
    const std::pair<const char*, Reader> readers[] = {
        {"read_json_strict",
         [](std::string_view t) -> std::optional<json> {
             auto r = read_json_strict(t);
             return r ? std::optional(std::move(r->value)) : std::nullopt;
         }},
        {"parse_json_bounded", parse_json_bounded},
    };
    struct Shape {
        const char* name;
        std::string (*text)(std::size_t);
        bool (*is_read)(const json&, std::size_t);
    };
    const Shape shapes[] = {{"keys", object_of_keys, is_object_of_keys},
                            {"empty objects", array_of_empty_objects, is_array_of_empty_objects}};
    for (const auto& [name, read] : readers) {
        for (const Shape& shape : shapes) {
            EXPECT_TRUE(test::grows_linearly(
                [&](std::size_t n) {
                    return [&, n, text = shape.text(n)] {
                        auto value = read(text);
                        return value && shape.is_read(*value, n);
                    };
                },
                10'000))
                << name << ", " << shape.name;
        }
    }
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

// Reading holds at most a fixed multiple of its text, whatever its shape. The value
// takes up to about 32 bytes for a byte of the most wasteful texts (two brackets of a
// chain of arrays are two allocations), and the reader keeps a copy of the text beside
// it. Keeping the position of every value took about 150 times the text.
TEST(JsonReaderTest, ReadingHoldsAtMostAFixedMultipleOfItsText) {
    constexpr std::size_t kBytesPerTextByte = 40;
    // An array of `each`, `bytes` long or a little less.
    auto array_of = [](std::string_view each, std::size_t bytes) {
        std::string text = "[";
        while (text.size() + each.size() + 2 < bytes) text.append(text.size() > 1 ? "," : "").append(each);
        return text + "]";
    };
    const std::string arrays = std::string(127, '[') + std::string(127, ']');
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"\":";
    objects += "0" + std::string(127, '}');
    const std::pair<const char*, std::string> cases[] = {
        {"arrays nested 128 deep", array_of(arrays, 1 << 20)},
        {"objects nested 128 deep", array_of(objects, 1 << 20)},
        {"empty objects", array_of("{}", 4 << 20)},
        {"empty arrays", array_of("[]", 4 << 20)},
        {"empty strings", array_of("\"\"", 4 << 20)},
        {"arrays of one number", array_of("[0]", 4 << 20)},
        {"numbers", array_of("0", 4 << 20)},
        {"short keys", object_of_keys(250'000)},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_TRUE(test::runs_within({std::chrono::seconds(60), kBytesPerTextByte * text.size() + (std::size_t(16) << 20)},
                                      [&] { return read_json_strict(text).has_value(); }))
            << name << ", " << (text.size() >> 10) << " KiB";
    }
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
