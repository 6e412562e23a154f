// The server list.

#include <gtest/gtest.h>

#include "game/servers.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using test::FakeReply;

// Builds a reply with the given number of minimal records, numbered s0, s1 and so on. The comma
// goes before every record but the first, so a count of 0 gives a valid empty list.
std::string servers_body(int count) {
    std::string items;
    for (int i = 0; i < count; ++i)
        items += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i) + R"(","serverId":"g","alias":"","address":"1.2.3.4:27015"})";
    return R"({"servers":[)" + items + "]}";
}

// Counts lines containing the text, not occurrences, so a line holding it twice adds one.
std::size_t count_lines(const std::vector<std::string>& lines, std::string_view text) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The records are sent as 2, 1, 3 and come back in that order, not sorted. Keys are written in a
// fixed order whatever order they arrived in, unknown ones such as "secret" are dropped, and
// absent optional ones get defaults. A state with only players is filled out with empty and zero
// fields, while a missing or null state stays null.
TEST(ServersTest, RecordsKeepTheirKeysOrderAndDefaults) {
    test::ServiceCore s;
    s.service.on("GET", "/api/servers", FakeReply::json(200, R"({"servers":[
        {"address":"b:2","alias":"","serverId":"g2","id":"2","secret":"x"},
        {"id":"1","serverId":"g1","alias":"eu1","address":"a:1","region":"eu","countryId":"de","live":true,
         "featured":true,"tags":["24/7","vanilla"],"state":{"players":5,"extra":true}},
        {"id":"3","serverId":"g3","alias":"x","address":"c:3","state":null}],"total":3})"));
    auto r = s.core.call("list_servers");
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(r.payload,
              R"([{"id":"2","serverId":"g2","alias":"","address":"b:2","region":"","countryId":"","live":false,"featured":false,"tags":[],"state":null},)"
              R"({"id":"1","serverId":"g1","alias":"eu1","address":"a:1","region":"eu","countryId":"de","live":true,"featured":true,"tags":["24/7","vanilla"],)"
              R"("state":{"map":"","mapName":"","hostname":"","players":5,"slots":0,"bots":0,"locked":false,"status":""}},)"
              R"({"id":"3","serverId":"g3","alias":"x","address":"c:3","region":"","countryId":"","live":false,"featured":false,"tags":[],"state":null}])");
    auto seen = s.service.requests_to("/api/servers");
    // One command makes exactly one request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("cookie"));  // signed out, still asked
}

// One bad record fails the whole list; none is skipped. A missing live defaults to false, but an
// explicit null is refused. The player count must be a whole number from 0 to 4294967295, so -1,
// 2.5 and 4294967296 all fail, and so does a repeated key.
TEST(ServersTest, UnreadableRepliesAreNetworkErrors) {
    // A fragment without braces or alias, so each case can append its own defect and close the
    // object.
    const std::string base = R"("id":"1","serverId":"g","address":"a:1")";
    for (const std::string& body : {
             std::string(R"({"list":[]})"),
             R"({"servers":[{)" + base + "}]}",  // no alias
             R"({"servers":[{)" + base + R"(,"alias":"","state":{"players":-1}}]})",
             R"({"servers":[{)" + base + R"(,"alias":"","state":{"players":2.5}}]})",
             R"({"servers":[{)" + base + R"(,"alias":"","state":{"players":4294967296}}]})",
             R"({"servers":[{)" + base + R"(,"alias":"","tags":[1]}]})",
             R"({"servers":[{)" + base + R"(,"alias":"","live":null}]})",
             R"({"servers":[{)" + base + R"(,"alias":"","id":"2"}]})",
         }) {
        // A new core per body keeps the empty-log check below limited to this one reply.
        test::ServiceCore s;
        s.service.on("GET", "/api/servers", FakeReply::json(200, body));
        EXPECT_EQ(s.core.call("list_servers").payload,
                  R"({"code":"NETWORK","message":"network error: error decoding response body"})")
            << body;
        // A reply that cannot be decoded has no count, so no servers line is written.
        EXPECT_TRUE(s.core.log_lines().empty());
    }
}

TEST(ServersTest, LogsOnlyWhenTheCountChanges) {
    test::ServiceCore s;
    const std::string line = "[orvex_desktop_lib::launcher][INFO] servers: ";
    s.service.on("GET", "/api/servers", FakeReply::json(200, servers_body(0)));
    // The first reply is logged even when it is empty: having no earlier count differs from a
    // count of 0.
    EXPECT_EQ(s.core.call("list_servers").payload, "[]");
    EXPECT_EQ(count_lines(s.core.log_lines(), line + "0 from " + s.service.origin()), 1u);

    s.service.on("GET", "/api/servers", FakeReply::json(200, servers_body(12)));
    // Two calls with 12 servers add one line, because the second finds the same count.
    s.core.call("list_servers");
    s.core.call("list_servers");
    // The failed call leaves the remembered count at 12, so the next list of 12 is not logged as a
    // change.
    s.service.on("GET", "/api/servers", FakeReply::json(500, ""));
    EXPECT_EQ(s.core.call("list_servers").payload, R"({"code":"HTTP_500","message":"Internal Server Error"})");
    s.service.on("GET", "/api/servers", FakeReply::json(200, servers_body(12)));
    s.core.call("list_servers");  // a failure in between changes nothing
    s.service.on("GET", "/api/servers", FakeReply::json(200, servers_body(11)));
    s.core.call("list_servers");
    // Five successful calls give 0, 12, 12, 12 and 11, which makes three lines: the first count
    // and two changes.
    EXPECT_EQ(count_lines(s.core.log_lines(), line), 3u);
    EXPECT_EQ(count_lines(s.core.log_lines(), line + "12 from "), 1u);
    EXPECT_EQ(count_lines(s.core.log_lines(), line + "11 from "), 1u);
}

}  // namespace
}  // namespace orvex
