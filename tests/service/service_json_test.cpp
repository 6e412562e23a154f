// The reader of the service's replies: repeated members, and bounded work on wide
// or hostile replies.

#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "service/service_json.hpp"
#include "support/bounded_work.hpp"

namespace orvex {
namespace {

TEST(ServiceJsonTest, RepeatedMembersAreKnownByPointerAndKeepTheLastValueInTheFirstPlace) {
    struct Case {
        std::string text;
        std::string value;                    // as read
        std::vector<std::string> repeated;    // pointers
        std::vector<std::string> unrepeated;  // pointers
    };
    const std::string long_key(100'000, 'k');
    const Case cases[] = {
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", {"/a"}, {"/b", "", "/", "a", "/a/a"}},
        {R"({"x":[{"id":1},{"id":1,"id":2}]})", R"({"x":[{"id":1},{"id":2}]})", {"/x/1/id"}, {"/x/0/id", "/x/1", "/x"}},
        {R"({"a/b":{"c~":0,"c~":1}})", R"({"a/b":{"c~":1}})", {"/a~1b/c~0"}, {"/a/b/c~", "/a~1b/c~"}},
        // The later object replaces the earlier; repeats inside either are known.
        {R"({"k":{"z":1,"z":2},"k":{"y":2,"y":3}})", R"({"k":{"y":3}})", {"/k", "/k/z", "/k/y"}, {"/k/x"}},
        {R"([{"a":0},[{"a":0,"a":1}]])", R"([{"a":0},[{"a":1}]])", {"/1/0/a"}, {"/0/a", "/1/a"}},
        {R"({"":{"":0,"":1}})", R"({"":{"":1}})", {"//"}, {"/"}},
        {R"({")" + long_key + R"(":[{"a":0,"a":1},{"b":0}]})", R"({")" + long_key + R"(":[{"a":1},{"b":0}]})",
         {"/" + long_key + "/0/a"}, {"/" + long_key + "/1/b"}},
    };
    for (const auto& c : cases) {
        auto doc = parse_service_json(c.text);
        ASSERT_TRUE(doc) << c.text.substr(0, 40);
        EXPECT_EQ(doc->value.dump(), c.value);
        for (const auto& p : c.repeated) EXPECT_TRUE(doc->repeated.contains(p)) << c.text.substr(0, 40) << " " << p.substr(0, 20);
        for (const auto& p : c.unrepeated) EXPECT_FALSE(doc->repeated.contains(p)) << c.text.substr(0, 40) << " " << p.substr(0, 20);
    }
    EXPECT_TRUE(parse_service_json(R"({"a":1,"b":2})")->repeated.empty());
    EXPECT_FALSE(parse_service_json(R"({"a":1} x)"));
    EXPECT_FALSE(parse_service_json(""));
}

// A reply up to the reply cap must not hold a thread for long: a search of the
// members so far for each new one makes 160,000 members of one object or one array
// take about 256 times as long as 10,000, where reading them once takes about 16 times.
TEST(ServiceJsonTest, WideRepliesAreReadInTimeLinearInTheirMembers) {
    struct Shape {
        const char* name;
        std::string (*text)(std::size_t);
        std::string last_key;  // of the root object ("" for an array)
    };
    const Shape shapes[] = {
        {"keys",
         [](std::size_t n) {
             std::string s = "{";
             for (std::size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
             return s + "}";
         },
         "k"},
        {"empty objects",
         [](std::size_t n) {
             std::string s = "[";
             for (std::size_t i = 0; i < n; ++i) s += i ? ",{}" : "{}";
             return s + "]";
         },
         ""},
    };
    for (const Shape& shape : shapes) {
        EXPECT_TRUE(test::grows_linearly(
            [&](std::size_t n) {
                return [&, n, text = shape.text(n)] {
                    auto doc = parse_service_json(text);
                    if (!doc || doc->value.size() != n || !doc->repeated.empty()) return false;
                    return shape.last_key.empty() || (--doc->value.end()).key() == shape.last_key + std::to_string(n - 1);
                };
            },
            10'000))
            << shape.name;
    }
}

// Each repeated member is noted under the path of its object, and a path is stored
// once however many repeats lie below it: 100,000 repeats under a 1 MiB key would
// otherwise cost 100 GB.
TEST(ServiceJsonTest, RepeatsUnderALongPathCostTheirPathOnce) {
    const std::string long_key(1 << 20, 'k');
    std::string text = "{\"" + long_key + "\":[";
    for (int i = 0; i < 100'000; ++i) text += i ? ",{\"a\":0,\"a\":1}" : "{\"a\":0,\"a\":1}";
    text += "]}";
    EXPECT_TRUE(test::runs_within({std::chrono::seconds(30), std::size_t(1) << 30}, [&] {
        auto doc = parse_service_json(text);
        return doc && doc->repeated.contains("/" + long_key + "/99999/a") && !doc->repeated.contains("/" + long_key + "/99999/b");
    }));
}

TEST(ServiceJsonTest, NestingPastTheLimitIsUnreadable) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_service_json(nested(kMaxJsonDepth)));
    EXPECT_FALSE(parse_service_json(nested(kMaxJsonDepth + 1)));
    EXPECT_FALSE(parse_service_json(R"({"a":)" + nested(kMaxJsonDepth) + "}"));
}

}  // namespace
}  // namespace orvex
