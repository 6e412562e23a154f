// Requests to the service: request ids, the cookie rule, the origin header,
// and what get_json and post_json make of replies.

#include <gtest/gtest.h>

#include <set>

#include "app/app.hpp"
#include "app/requests.hpp"
#include "service/service_json.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using test::FakeReply;

// Accepts whatever JSON it is handed, so a failing get_json in these tests has its cause outside
// the decoder.
std::optional<int> decode_any(const ServiceJson&) { return 1; }

// Callers pass paths without "/api": "/x" arrives at the service as "/api/x".
TEST(RequestsTest, EveryRequestHasAFreshIdAndPostsCarryTheOriginHeader) {
    test::ServiceCore s;
    s.service.on("GET", "/api/x", FakeReply::json(200, "{}"));
    s.service.on("POST", "/api/y", FakeReply::text(200, "not json at all"));
    App& app = s.core.app();

    ASSERT_TRUE(get_json<int>(app, "/x", &decode_any));
    ASSERT_TRUE(get_json<int>(app, "/x", &decode_any));
    ASSERT_TRUE(post_json(app, "/y", ordered_json::object({{"a", 1}})));  // a 2xx of any body is success

    auto seen = s.service.requests();
    ASSERT_EQ(seen.size(), 3u);
    std::set<std::string> ids;
    for (const auto& r : seen) {
        // An id is "desktop-", 8 characters, and 16 lowercase hex digits, which makes 24. A
        // missing header becomes an empty string and fails the size check.
        auto id = r.header("x-request-id").value_or("");
        EXPECT_EQ(id.size(), 24u);
        EXPECT_TRUE(id.starts_with("desktop-"));
        // The search starts at position 8, past the prefix, whose letters are not all hex digits.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 8), std::string::npos) << id;
        ids.insert(id);
        EXPECT_FALSE(r.header("cookie"));  // nobody is signed in
    }
    // The set drops duplicates, so three entries for three requests means that no id was used
    // twice.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(seen[0].header("origin"));
    EXPECT_FALSE(seen[0].header("content-type"));
    EXPECT_EQ(seen[2].header("origin"), "orvex-desktop://auth");
    EXPECT_EQ(seen[2].header("content-type"), "application/json");
    EXPECT_EQ(seen[2].body, R"({"a":1})");
}

TEST(RequestsTest, TheRequestIdFallsBackToTheClock) {
    // With a failing random source the id must keep its shape, and its digits must not stay at
    // zero, or separate requests would share one id.
    test::BrokenRandom broken;
    auto id = new_request_id(broken);
    EXPECT_EQ(id.size(), 24u);
    EXPECT_TRUE(id.starts_with("desktop-"));
    EXPECT_NE(id, "desktop-0000000000000000");
}

TEST(RequestsTest, TheCookieGoesOnlyToTheOriginTheSessionBelongsTo) {
    test::ServiceCore s;
    App& app = s.core.app();
    struct Case {
        std::optional<Session> session;
        const char* site_origin;
        std::optional<std::string> cookie;
    };
    // Origins are compared whole: another port or another scheme and host gets no cookie. A value
    // with CR LF is held back even at the right origin, since it would start a new header line,
    // whereas a tab is allowed in a header value.
    const Case cases[] = {
        {Session{"https://play.example", "a.session_token=1"}, "https://play.example", "a.session_token=1"},
        {Session{"https://play.example", "a.session_token=1"}, "https://play.example:8443", std::nullopt},
        {Session{"https://play.example", "a.session_token=1"}, "http://localhost", std::nullopt},
        {Session{"https://play.example", "a=1\r\nx: y"}, "https://play.example", std::nullopt},
        {Session{"https://play.example", "a=1\tb"}, "https://play.example", "a=1\tb"},
        {std::nullopt, "https://play.example", std::nullopt},
    };
    for (const auto& c : cases) {
        *app.state->session.write() = c.session;
        HttpRequest r = new_request("GET", std::string(c.site_origin) + "/api/x");
        auto bound = decorate_request(r, app, c.site_origin);
        // The header lookup gives a null pointer when there is no such header, which is turned
        // into nullopt for the comparison.
        const std::string* cookie = r.header("cookie");
        EXPECT_EQ(cookie ? std::optional<std::string>(*cookie) : std::nullopt, c.cookie) << c.site_origin;
        // The result tells that the session belongs to this origin, not that a cookie was sent: in
        // the CR LF case it has a value although the cookie header is absent.
        EXPECT_EQ(bound.has_value(), c.session && c.session->origin == c.site_origin);
        EXPECT_NE(r.header("x-request-id"), nullptr);
    }
}

TEST(RequestsTest, GetJsonRefusesWhatIsNotJsonAndPassesServiceErrorsOn) {
    test::ServiceCore s;
    s.service.on("GET", "/api/empty", FakeReply::json(200, ""));
    s.service.on("GET", "/api/html", FakeReply::text(200, "<html></html>", "text/html"));
    s.service.on("GET", "/api/not-modified", FakeReply::text(304, ""));
    // An error status whose body holds the service's error object: its code and message must reach
    // the caller unchanged.
    s.service.on("GET", "/api/teapot", FakeReply::json(418, R"({"error":{"code":"TEA","message":"Short and stout"}})"));
    App& app = s.core.app();

    // A 304 is no error status here: its empty body goes to the JSON reader and fails just as an
    // empty 200 does.
    for (const char* path : {"/empty", "/html", "/not-modified"}) {
        auto r = get_json<int>(app, path, &decode_any);
        ASSERT_FALSE(r) << path;
        // Compares the dumped text, so the order of the keys is fixed along with their values.
        EXPECT_EQ(r.error().to_json().dump(), R"({"code":"NETWORK","message":"network error: error decoding response body"})");
    }
    auto teapot = get_json<int>(app, "/teapot", &decode_any);
    ASSERT_FALSE(teapot);
    EXPECT_EQ(teapot.error().to_json().dump(), R"({"code":"TEA","message":"Short and stout"})");
}

}  // namespace
}  // namespace orvex
