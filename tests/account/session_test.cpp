// The stored session: start-up restore, the site check and sign-out.

#include <gtest/gtest.h>

#include "account/session.hpp"
#include "app/app.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using test::FakeReply;

// Matches by substring, so an expected text may leave out the module prefix or whatever follows it
// on the line.
bool has_line(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Keeps the order in which the events were raised. The tests compare the whole list, so a repeated
// or unexpected event fails them just as a wrong payload does.
std::vector<ordered_json> payloads(const test::RecordingEvents& events, const std::string& name) {
    std::vector<ordered_json> out;
    for (const auto& e : events.events())
        if (e.name == name) out.push_back(e.payload);
    return out;
}

// Writing puts the origin first, while reading takes the fields in either order, ignores unknown
// ones and also accepts a plain two-element array. A repeated field, trailing text, a null or a
// third array element gives no session. So does an ignored field nested 100,000 levels deep, which
// must be refused without exhausting the stack.
TEST(SessionTest, StoredFormAndItsReading) {
    EXPECT_EQ(session_to_json({"https://a.example", "x.session_token=1; x.session_data=2"}),
              R"({"origin":"https://a.example","cookie":"x.session_token=1; x.session_data=2"})");
    struct Case {
        std::string text;
        std::optional<Session> session;
    };
    const Case cases[] = {
        {R"({"origin":"https://a","cookie":"c=1"})", Session{"https://a", "c=1"}},
        {R"( {"cookie":"c=1","origin":"https://a","since":3} )", Session{"https://a", "c=1"}},
        {R"(["https://a","c=1"])", Session{"https://a", "c=1"}},
        {R"({})", std::nullopt},
        {"c.session_token=1", std::nullopt},
        {R"({"origin":"https://a","origin":"https://b","cookie":"c=1"})", std::nullopt},
        {R"({"origin":"https://a","cookie":"c=1"} x)", std::nullopt},
        {R"({"origin":"https://a","cookie":null})", std::nullopt},
        {R"(["https://a","c=1","extra"])", std::nullopt},
        {R"({"origin":"https://a","cookie":"c=1","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(session_from_json(c.text), c.session) << c.text;
}

TEST(SessionTest, StartupRestoresWhatWasStoredAndAlwaysReportsTheState) {
    struct Case {
        std::optional<std::string> stored;
        bool restored;
        const char* log;  // nullptr: no line at all
    };
    test::FakeService service;
    // Bound to the same origin the core gets as its site URL below, which is what lets this entry
    // be restored.
    const std::string valid = session_to_json({service.origin(), "s.session_token=1"});
    const Case cases[] = {
        {std::nullopt, false, nullptr},
        {valid, true, nullptr},
        {"{}", false, "[INFO] discarding a stored session without origin binding"},
        {"s.session_token=1", false, "[INFO] discarding a stored session without origin binding"},
    };
    // Each case builds its own core, because the exact checks on events and log lines need both to
    // start empty.
    for (const auto& c : cases) {
        test::TestCoreOptions setup;
        setup.site_url = service.origin();
        test::TestCore core(std::move(setup));
        // Without a stored text no entry is created, so the final comparison expects the lookup to
        // come back empty as well.
        if (c.stored) core.credentials().put(session_entry(), *c.stored);
        run_startup(core.app(), {});
        EXPECT_EQ(core.app().state->session.read()->has_value(), c.restored);
        EXPECT_EQ(payloads(core.events(), "auth://changed"), std::vector<ordered_json>{c.restored});
        // For a null text the log has to be completely empty: a missing entry is the normal
        // signed-out state and not worth a line.
        if (c.log) EXPECT_TRUE(has_line(core.log_lines(), c.log)) << c.stored.value_or("-");
        else EXPECT_TRUE(core.log_lines().empty());
        // A discarded entry is left as it was.
        EXPECT_EQ(core.credentials().get(session_entry()), c.stored);
    }
}

TEST(SessionTest, StartupKeepsAFresherSessionAndSurvivesAnUnreadableStore) {
    test::ServiceCore s;
    // This entry is valid for the site and would be restored if memory held no session, so the
    // check on the cookie shows that the one in memory wins.
    s.core.credentials().put(session_entry(), session_to_json({s.service.origin(), "old.session_token=1"}));
    s.sign_in_as("fresh.session_token=2");  // a browser sign-in finished first
    run_startup(s.core.app(), {});
    EXPECT_EQ(s.session()->cookie, "fresh.session_token=2");
    // One event in total: start-up reports true for the session it found in memory, although it
    // restored nothing.
    EXPECT_EQ(payloads(s.core.events(), "auth://changed"), std::vector<ordered_json>{true});

    // A store that cannot be read is logged and then treated like an empty one, so start-up still
    // reports false and goes on to the launch link.
    test::TestCore locked;
    locked.credentials().fail_loads("the keyring is locked");
    // State and code are 32 characters each, so the link is well formed and is turned down only
    // because no sign-in is pending.
    run_startup(locked.app(), {"orvex-desktop://auth?state=" + std::string(32, 'a') + "&code=" + std::string(32, 'b')});
    EXPECT_FALSE(locked.app().state->session.read()->has_value());
    auto lines = locked.log_lines();
    // Stops the test here if the count is off, since the next checks index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(has_line({lines[0]}, "[orvex_desktop_lib::auth][WARN] cannot read session from keyring: secure storage error: the keyring is locked"));
    // The launch link is handled after the restore and its event.
    EXPECT_TRUE(has_line({lines[1]}, "ignoring a sign-in link this app did not start (or that expired)"));
    EXPECT_EQ(payloads(locked.events(), "auth://changed"), std::vector<ordered_json>{false});
}

TEST(SessionTest, SignOutEndsTheSessionAtTheServiceThenLocally) {
    test::ServiceCore s;
    s.service.on("POST", "/api/auth/sign-out", FakeReply::json(200, "{}"));
    s.sign_in_as("s.session_token=1");
    // The stored entry matches the session in memory, so the test can see both copies disappear.
    s.core.credentials().put(session_entry(), session_to_json(*s.session()));

    auto r = s.core.call("sign_out");
    EXPECT_EQ(r.payload, "null");
    auto seen = s.service.requests_to("/api/auth/sign-out");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("cookie"), "s.session_token=1");
    // The request names the app's own link scheme as its origin, not the site's address.
    EXPECT_EQ(seen[0].header("origin"), "orvex-desktop://auth");
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_FALSE(s.session());
    EXPECT_FALSE(s.core.credentials().get(session_entry()));
    EXPECT_EQ(payloads(s.core.events(), "auth://changed"), std::vector<ordered_json>{false});
}

// The service is contacted only for a session that belongs to the configured site. Otherwise
// sign-out skips the request but still clears memory, deletes the entry and raises the event.
TEST(SessionTest, SignOutWithoutAServiceSessionStillSignsOutLocally) {
    test::ServiceCore s;
    // Signed out: nothing is sent, and a missing entry counts as deleted.
    EXPECT_EQ(s.core.call("sign_out").payload, "null");
    // A session of another site: cleared and deleted without contacting anyone.
    *s.core.app().state->session.write() = Session{"https://elsewhere.example", "e.session_token=1"};
    // This text is not a readable session, so deleting the entry must not depend on parsing it
    // first.
    s.core.credentials().put(session_entry(), "stored");
    EXPECT_EQ(s.core.call("sign_out").payload, "null");
    EXPECT_FALSE(s.session());
    EXPECT_FALSE(s.core.credentials().get(session_entry()));
    EXPECT_TRUE(s.service.requests().empty());
    // Both calls report false, including the first one, which had nothing to end. The extra
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(payloads(s.core.events(), "auth://changed"), (std::vector<ordered_json>{false, false}));
}

// An unreachable service only costs a warning and sign-out still succeeds. A store that refuses to
// delete makes the command fail, and then no event is raised.
TEST(SessionTest, SignOutWithTheServiceDownOrTheStoreBroken) {
    int closed_port = 0;
    {
        // The fake service lives only inside this block. Its port is read while it runs, and
        // afterwards connections to that port find no listener.
        test::FakeService gone;
        closed_port = gone.port();
    }
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port);
    test::TestCoreOptions setup;
    // The same origin goes into the session below, so sign-out does try the service and runs into
    // the network error.
    setup.site_url = unreachable;
    test::TestCore core(std::move(setup));
    *core.app().state->session.write() = Session{unreachable, "s.session_token=1"};
    core.credentials().put(session_entry(), "stored");

    EXPECT_EQ(core.call("sign_out").payload, "null");
    EXPECT_TRUE(has_line(core.log_lines(), "[orvex_desktop_lib::auth][WARN] server sign-out failed: network error: "));
    EXPECT_FALSE(core.app().state->session.read()->has_value());
    EXPECT_FALSE(core.credentials().get(session_entry()));

    *core.app().state->session.write() = Session{"https://elsewhere.example", "e=1"};
    core.credentials().put(session_entry(), "stored");
    // The session now belongs to another site, so no request is involved and the refused delete is
    // the only thing that can fail.
    core.credentials().fail_removes("cannot delete from the keyring: denied");
    auto r = core.call("sign_out");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, R"({"code":"KEYRING","message":"secure storage error: cannot delete from the keyring: denied"})");
    EXPECT_FALSE(core.app().state->session.read()->has_value());  // memory is cleared all the same
    EXPECT_EQ(core.credentials().get(session_entry()), "stored");
    EXPECT_EQ(payloads(core.events(), "auth://changed"), std::vector<ordered_json>{false});  // only the first sign-out
}

}  // namespace
}  // namespace orvex
