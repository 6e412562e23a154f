// The account and the unread notifications.

#include <gtest/gtest.h>

#include <algorithm>

#include "account/account.hpp"
#include "account/session.hpp"
#include "app/app.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using test::FakeReply;

// Checks how account and notification replies are read and what each failure does to the session.
// The helper chains parsing, decoding and writing back, and gives nullopt as soon as one step
// refuses, so the record tests can compare plain JSON text. Two more helpers build deeply nested
// bodies for the depth limits. The command tests run against a fake service: a route and a session
// are set first, then the command is called, and the session, the credential store and the
// recorded requests are inspected afterwards.
std::optional<ordered_json> account_reply(const std::string& body) {
    auto doc = parse_service_json(body);
    if (!doc) return std::nullopt;
    auto account = decode_account(*doc);
    if (!account) return std::nullopt;
    return account_to_json(*account);
}

TEST(AccountTest, AccountRecords) {
    // Unknown keys such as tips and extra are dropped, and absent optional fields get defaults:
    // null for image, steamId and level, an empty object for balances, 0 and false for the rest.
    EXPECT_EQ(account_reply(R"({"user":{"id":"u1","name":"Scout","role":"player","extra":1},"tips":3})")->dump(),
              R"({"user":{"id":"u1","name":"Scout","image":null,"role":"player","steamId":null},)"
              R"("balances":{},"unreadNotifications":0,"plus":false,"level":null})");
    // A repeated balance keeps its last value, so 1500 then 1501 gives 1501.0, written as a
    // floating-point number. Level has no fixed shape, but its keys come out sorted at every
    // depth, even for objects inside arrays: xp and badge become badge and xp, y and b become b
    // and y.
    EXPECT_EQ(account_reply(R"({"user":{"id":"u","name":"n","image":"https://i/x.png","role":"admin","steamId":"7656"},)"
                            R"("balances":{"tokens":1500,"credits":2.5,"tokens":1501},"unreadNotifications":4,"plus":true,)"
                            R"("level":{"xp":10,"badge":{"z":1,"a":[{"y":1,"b":2}]},"xp":12}})")
                  ->dump(),
              R"({"user":{"id":"u","name":"n","image":"https://i/x.png","role":"admin","steamId":"7656"},)"
              R"("balances":{"credits":2.5,"tokens":1501.0},"unreadNotifications":4,"plus":true,)"
              R"("level":{"badge":{"a":[{"b":2,"y":1}],"z":1},"xp":12}})");
    // Level is passed through whatever its JSON type, so a bare string or number must survive
    // unchanged.
    EXPECT_EQ((*account_reply(R"({"user":{"id":"u","name":"n","role":"r"},"level":"gold"})"))["level"], "gold");
    EXPECT_EQ((*account_reply(R"({"user":{"id":"u","name":"n","role":"r"},"level":7})"))["level"], 7);

    // Each body breaks one rule. An explicit null for plus is refused although leaving it out is
    // fine, and a repeated key in user is refused although a repeated balance is accepted.
    for (const char* unreadable : {
             R"({"user":{"id":"u","name":"n"}})",                                     // no role
             R"({"balances":{}})",                                                    // no user
             R"({"user":{"id":"u","name":"n","role":"r"},"unreadNotifications":-1})",
             R"({"user":{"id":"u","name":"n","role":"r"},"unreadNotifications":2.5})",
             R"({"user":{"id":"u","name":"n","role":"r"},"balances":{"x":"1"}})",
             R"({"user":{"id":"u","name":"n","role":"r"},"plus":null})",
             R"({"user":{"id":"u","name":"n","role":"r","name":"m"}})",
             R"({"user":{"id":"u","name":"n","role":"r","image":5}})",
             R"([{"id":"u","name":"n","role":"r"}])",
         })
        EXPECT_FALSE(account_reply(unreadable)) << unreadable;
}

// `depth` containers, alternating objects and arrays, around one number.
std::string nested(std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        // Even steps open an object and odd steps an array, so the outermost container is an
        // object for any depth above zero.
        open += i % 2 ? "[" : "{\"a\":";
        close += i % 2 ? "]" : "}";
    }
    // Closers were collected outermost first and must be written innermost first. With depth 2,
    // the collected }] becomes ]} and the result is {"a":[1]}. Reversing by character works
    // because each closer is a single character.
    std::reverse(close.begin(), close.end());
    return open + "1" + close;
}

// The level text is spliced in unescaped, so it must be JSON itself. The surrounding object adds
// one level to whatever depth the argument has.
std::string account_with_level(const std::string& level) {
    return R"({"user":{"id":"u","name":"n","role":"r"},"level":)" + level + "}";
}

TEST(AccountTest, DeeplyNestedRepliesAreRefusedNotFatal) {
    // The reply's own object and 127 levels below it are read; one more is not.
    auto fits = account_reply(account_with_level(nested(127)));
    // 127 nested levels plus the reply's own object make 128, the deepest accepted reply; the next
    // check makes 129.
    ASSERT_TRUE(fits);
    EXPECT_TRUE((*fits)["level"].is_object());
    EXPECT_FALSE(account_reply(account_with_level(nested(128))));

    // The parser has to return nothing for these instead of exhausting the stack. The second body
    // is never closed, so depth must be limited while reading, not after a complete document was
    // built.
    for (const std::string& body : {nested(100'000), std::string(100'000, '['), account_with_level(nested(100'000))})
        EXPECT_FALSE(parse_service_json(body)) << body.substr(0, 20);

    test::ServiceCore s;
    s.service.on("GET", "/api/core/me", FakeReply::json(200, account_with_level(nested(100'000))));
    s.sign_in_as("s.session_token=1");
    // Through the whole command, a reply that is too deep gives the same error as any other
    // unreadable body, and the session survives it.
    EXPECT_EQ(s.core.call("get_account").payload,
              R"({"code":"NETWORK","message":"network error: error decoding response body"})");
    EXPECT_TRUE(s.session());
}

TEST(AccountTest, LevelSortingWalksAnyDepthWithoutRecursion) {
    // Built in code, past any parser: the sorted copy must not use the stack per level.
    ordered_json deep = 1;
    // Each pass wraps the previous value in a new object and moves it, so the growing tree is
    // never copied. Putting z before a leaves every level out of order, which gives the sort work
    // to do at each one.
    for (int i = 0; i < 100'000; ++i) {
        ordered_json outer = ordered_json::object();
        outer["z"] = true;
        outer["a"] = std::move(deep);
        deep = std::move(outer);
    }
    ordered_json sorted = with_sorted_keys(deep);
    std::size_t depth = 0;
    const ordered_json* at = &sorted;
    // Follows a down to the innermost number with a loop, since a recursive check would itself use
    // stack for each level. Finding a first proves that this level was sorted.
    while (at->is_object()) {
        ASSERT_EQ(at->begin().key(), "a");
        at = &(*at)["a"];
        ++depth;
    }
    EXPECT_EQ(depth, 100'000u);
    EXPECT_EQ(*at, 1);
}

TEST(AccountTest, NobodySignedInMeansNoRequest) {
    test::ServiceCore s;
    // With nobody signed in, the account is simply null, while the notifications answer with an
    // error. Callers have to handle the two differently.
    EXPECT_EQ(s.core.call("get_account").payload, "null");
    EXPECT_EQ(s.core.call("get_notifications").payload, R"({"code":"NOT_SIGNED_IN","message":"not signed in"})");
    // A session of another site counts as nobody, and stays.
    *s.core.app().state->session.write() = Session{"https://elsewhere.example", "e.session_token=1"};
    EXPECT_EQ(s.core.call("get_account").payload, "null");
    EXPECT_EQ(s.core.call("get_notifications").payload, R"({"code":"NOT_SIGNED_IN","message":"not signed in"})");
    EXPECT_TRUE(s.session());
    // Covers both rounds: the cookie of another site must not be sent to this service.
    EXPECT_TRUE(s.service.requests().empty());
}

TEST(AccountTest, AnExpiredSessionEndsAtTheFirst401) {
    test::ServiceCore s;
    s.service.on("GET", "/api/core/me", FakeReply::json(401, R"({"error":{"code":"UNAUTHORIZED","message":"Expired"}})"));
    s.service.on("GET", "/api/core/notifications", FakeReply::json(401, R"({"error":{"code":"UNAUTHORIZED","message":"Expired"}})"));
    s.sign_in_as("s.session_token=1");
    // Gives the credential store an entry, so that its removal can be seen below.
    s.core.credentials().put(session_entry(), "stored");

    // Notifications only report it.
    EXPECT_EQ(s.core.call("get_notifications").payload, R"({"code":"UNAUTHORIZED","message":"Expired"})");
    EXPECT_TRUE(s.session());

    // For the account, a 401 means signed out: the reply is null rather than an error, and both
    // the session in memory and the stored entry are removed.
    EXPECT_EQ(s.core.call("get_account").payload, "null");
    EXPECT_FALSE(s.session());
    EXPECT_FALSE(s.core.credentials().get(session_entry()));
    // No event announces this ending; the caller learns of it from the null reply.
    EXPECT_TRUE(s.core.events().events().empty());
    EXPECT_EQ(s.core.call("get_account").payload, "null");
    // Still one request after two calls: the second found no session and answered without asking
    // the service.
    EXPECT_EQ(s.service.requests_to("/api/core/me").size(), 1u);

    // A store that cannot delete: the error is the reply, memory is cleared anyway.
    s.sign_in_as("s.session_token=2");
    s.core.credentials().fail_removes("denied");
    // The service still answers 401 here, so this error comes from the failed removal. Clearing
    // memory must not depend on the store's success.
    EXPECT_EQ(s.core.call("get_account").payload, R"({"code":"KEYRING","message":"secure storage error: denied"})");
    EXPECT_FALSE(s.session());
}

TEST(AccountTest, A401OvertakenByAFreshSignInKeepsTheNewSession) {
    test::ServiceCore s;
    // The browser sign-in completes while the service is answering the old session's request.
    s.service.on("GET", "/api/core/me", [&](const test::SeenRequest&) {
        *s.core.app().state->session.write() = Session{s.service.origin(), "new.session_token=2"};
        // This handler runs while get_account waits for its answer, so when the 401 arrives, the
        // session and the stored entry already belong to the new sign-in.
        s.core.credentials().put(session_entry(), "new");
        return FakeReply::json(401, "{}");
    });
    s.sign_in_as("old.session_token=1");
    EXPECT_EQ(s.core.call("get_account").payload, "null");
    // The 401 speaks for the old cookie alone. Clearing without checking that the session is still
    // the one that made the request would sign the user out again.
    EXPECT_EQ(s.session()->cookie, "new.session_token=2");
    EXPECT_EQ(s.core.credentials().get(session_entry()), "new");
}

TEST(AccountTest, OtherFailuresKeepTheSession) {
    test::ServiceCore s;
    // With an empty error body, the code is built from the status and the message is the standard
    // reason phrase.
    s.service.on("GET", "/api/core/me", FakeReply::json(503, ""));
    s.sign_in_as("s.session_token=1");
    EXPECT_EQ(s.core.call("get_account").payload, R"({"code":"HTTP_503","message":"Service Unavailable"})");
    // Registering the route again replaces its earlier reply. This user lacks name and role, so a
    // 200 that cannot be decoded is also an error that leaves the session alone.
    s.service.on("GET", "/api/core/me", FakeReply::json(200, R"({"user":{"id":"u"}})"));
    EXPECT_EQ(s.core.call("get_account").payload, R"({"code":"NETWORK","message":"network error: error decoding response body"})");
    EXPECT_TRUE(s.session());
}

TEST(AccountTest, Notifications) {
    test::ServiceCore s;
    std::string items;
    for (int i = 0; i < 12; ++i)
        items += std::string(i ? "," : "") + R"({"id":"n)" + std::to_string(i) + R"(","title":"T","createdAt":"2024-05-01T10:00:00Z","x":1})";
    s.service.on("GET", "/api/core/notifications", FakeReply::json(200, R"({"items":[)" + items + "]}"));
    s.sign_in_as("s.session_token=1");

    auto r = s.core.call("get_notifications");
    auto list = test::TestCore::payload(r);
    // The request asks for ten, but all twelve items sent come back: the limit is left to the
    // service.
    ASSERT_EQ(list.size(), 12u);
    // Message, category and read are filled in when absent, and the unknown x is dropped.
    EXPECT_EQ(list[0].dump(), R"({"id":"n0","title":"T","message":"","category":"","createdAt":"2024-05-01T10:00:00Z","read":false})");
    EXPECT_EQ(list[11]["id"], "n11");
    auto seen = s.service.requests_to("/api/core/notifications");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/core/notifications?limit=10&unread=1");
    EXPECT_EQ(seen[0].header("cookie"), "s.session_token=1");

    s.service.on("GET", "/api/core/notifications", FakeReply::json(200, R"({"items":[]})"));
    EXPECT_EQ(s.core.call("get_notifications").payload, "[]");
    s.service.on("GET", "/api/core/notifications", FakeReply::json(200, R"({"items":[{"id":"a","title":"t"}]})"));
    // This item has no createdAt, which has no default, and one unreadable item fails the whole
    // reply.
    EXPECT_EQ(test::TestCore::payload(s.core.call("get_notifications"))["code"], "NETWORK");
}

}  // namespace
}  // namespace orvex
