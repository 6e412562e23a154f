// Browser sign-in: the page URL, the callback link's checks, the code exchange
// and what happens to the session.

#include <gtest/gtest.h>

#include <regex>

#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "account/startup.hpp"
#include "app/app.hpp"
#include "service/url.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

// 4 + 28 = 32 characters, the shortest length the link checks below accept. Its distinctive text
// also lets the tests search the log for a leaked code.
const std::string kCode = "c0de" + std::string(28, 'Z');

// Comparing the complete list pins both the values and the number of events raised under that
// name.
std::vector<ordered_json> payloads(const test::RecordingEvents& events, const std::string& name) {
    std::vector<ordered_json> out;
    for (const auto& e : events.events())
        if (e.name == name) out.push_back(e.payload);
    return out;
}

// Counts lines, not occurrences: a line holding the text twice still adds one.
std::size_t count_lines(const std::vector<std::string>& lines, std::string_view text) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The state and challenge of the sign-in page the core opened last.
struct OpenedPage {
    std::string state;
    std::string challenge;
};
// At least one page must have been opened before this is called, since back() on an empty list is
// undefined.
OpenedPage last_page(test::TestCore& core) {
    const std::string url = core.opener().opened().back();
    std::smatch m;
    // The pattern ends in an ampersand, so it relies on another parameter, the challenge method,
    // following the challenge.
    EXPECT_TRUE(std::regex_search(url, m, std::regex("callbackURL=([^&]*)&codeChallenge=([^&]*)&")));
    std::string callback = form_urldecode(m[1].str());
    return {callback.substr(callback.find("state=") + 6), m[2].str()};
}

// The rest of the query is appended as it stands, so callers supply the leading ampersand and any
// percent escapes themselves.
std::string link(const std::string& state, const std::string& query_rest = "&code=" + kCode) {
    return "orvex-desktop://auth?state=" + state + query_rest;
}

TEST(SignInTest, PkceValues) {
    // The example pair of RFC 7636.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // These bytes reach both characters in which base64url differs from base64. 0xFB alone is
    // 111110 and 11 padded to 110000, which is 62 and 48, or "-w". Adding 0xFF gives 62, 63 and
    // 60, or "-_8", and the third byte fills the last group without any padding.
    const unsigned char bytes[] = {0xFB, 0xFF, 0x01};
    EXPECT_EQ(base64url_no_padding(std::span(bytes, 1)), "-w");
    EXPECT_EQ(base64url_no_padding(std::span(bytes, 2)), "-_8");
    EXPECT_EQ(base64url_no_padding(std::span(bytes, 3)), "-_8B");
}

TEST(SignInTest, StartOpensTheSignInPageAndRemembersTheSignIn) {
    test::ServiceCore s;
    ASSERT_EQ(s.core.call("start_sign_in").payload, "null");
    ASSERT_EQ(s.core.opener().opened().size(), 1u);
    const std::string url = s.core.opener().opened()[0];
    // The whole URL has to match, so an additional parameter would fail the test. A SHA-256 digest
    // has 32 bytes, which take 43 base64url characters without padding.
    EXPECT_TRUE(std::regex_match(url, std::regex(s.service.origin() +
                                                 R"(/api/auth/steam/sign-in\?callbackURL=orvex-desktop%3A%2F%2Fauth%3Fstate%3D[0-9a-f]{32})"
                                                 R"(&codeChallenge=[A-Za-z0-9_-]{43}&codeChallengeMethod=S256)")))
        << url;
    auto page = last_page(s.core);
    // The lock stays held to the end of the test, so no command that needs the pending sign-in may
    // be called after this point.
    std::lock_guard l(s.core.app().state->pending_sign_in.mutex);
    const auto& pending = s.core.app().state->pending_sign_in.value;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->state, page.state);
    EXPECT_EQ(pending->verifier.size(), 43u);
    // Only the challenge went into the URL. The verifier stays in memory, and hashing it must
    // reproduce the challenge the page received.
    EXPECT_EQ(pkce_challenge(pending->verifier), page.challenge);
    EXPECT_EQ(pending->origin, s.service.origin());
}

// The order of the steps decides what a failure leaves behind. Without randomness nothing is
// pending and no page opens, while a browser failure comes after the sign-in has been recorded.
TEST(SignInTest, StartFailures) {
    test::TestCoreOptions broken;
    broken.random = std::make_shared<test::BrokenRandom>();
    test::TestCore no_random(std::move(broken));
    EXPECT_EQ(no_random.call("start_sign_in").payload,
              R"({"code":"INVALID","message":"invalid input: no secure randomness: entropy pool unavailable"})");
    EXPECT_TRUE(no_random.opener().opened().empty());
    EXPECT_FALSE(no_random.app().state->pending_sign_in.value);

    test::TestCore no_browser;
    no_browser.opener().failure = "no default browser";
    EXPECT_EQ(no_browser.call("start_sign_in").payload, R"({"code":"INVALID","message":"invalid input: no default browser"})");
    EXPECT_TRUE(no_browser.app().state->pending_sign_in.value);  // a link from a browser opened by hand still works
}

// A refused link gives no result at all. An accepted one carries either a code or an error, never
// both, and an unusable code turns into the error "missing_code" instead of a refusal.
TEST(SignInTest, CallbackLinks) {
    const std::string state(32, 'a');
    struct Case {
        std::string url;
        bool accepted;
        std::optional<std::string> code;
        std::optional<std::string> error;
    };
    // A state needs 32 to 64 letters or digits: 31, 65 or a dash is refused. An error beats a
    // code, is lower-cased, and becomes "unknown" when it is empty, holds a dash or has 65
    // characters. Codes of 31 and 129 characters are too short and too long. The scheme ignores
    // case, but the host does not. The escaped %2B decodes to a plus sign, which no code may
    // contain, although that code's length would be fine.
    const Case cases[] = {
        {link(state), true, kCode, std::nullopt},
        {"ORVEX-DESKTOP://auth?state=" + state + "&code=" + kCode, true, kCode, std::nullopt},
        {"orvex-desktop://auth/any/path?code=" + kCode + "&state=" + state + "&x=1", true, kCode, std::nullopt},
        {link(state, "&code=first" + kCode + "&code=" + kCode), true, kCode, std::nullopt},  // the last one wins
        {link(state, "&error=Access_Denied&code=" + kCode), true, std::nullopt, "access_denied"},
        {link(state, "&error=access-denied"), true, std::nullopt, "unknown"},
        {link(state, "&error=" + std::string(65, 'e')), true, std::nullopt, "unknown"},
        {link(state, "&error="), true, std::nullopt, "unknown"},
        {link(state, "&code=" + std::string(31, 'c')), true, std::nullopt, "missing_code"},
        {link(state, "&code=" + std::string(129, 'c')), true, std::nullopt, "missing_code"},
        {link(state, "&code=abc%2B" + std::string(32, 'c')), true, std::nullopt, "missing_code"},
        {link(state, ""), true, std::nullopt, "missing_code"},
        {link(std::string(64, 'S'), ""), true, std::nullopt, "missing_code"},
        {"orvex-desktop://auth?st%61te=" + state + "&code=" + kCode, true, kCode, std::nullopt},  // keys are decoded
        {link(std::string(31, 'a')), false, std::nullopt, std::nullopt},
        {link(std::string(65, 'a')), false, std::nullopt, std::nullopt},
        {link(std::string(31, 'a') + "-"), false, std::nullopt, std::nullopt},
        {"orvex-desktop://auth?code=" + kCode, false, std::nullopt, std::nullopt},
        {"orvex-desktop://other?state=" + state + "&code=" + kCode, false, std::nullopt, std::nullopt},
        {"orvex-desktop://AUTH?state=" + state + "&code=" + kCode, false, std::nullopt, std::nullopt},
        {"https://auth?state=" + state + "&code=" + kCode, false, std::nullopt, std::nullopt},
        {"not a url", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_sign_in_link(c.url);
        // Ends the test at the first mismatch, so the parsed link is never read when there is
        // none.
        ASSERT_EQ(parsed.has_value(), c.accepted) << c.url;
        if (!parsed) continue;
        EXPECT_EQ(parsed->code, c.code) << c.url;
        EXPECT_EQ(parsed->error, c.error) << c.url;
    }
}

TEST(SignInTest, OnlyTheLatestSignInAcceptsItsLinkOnceAndInTime) {
    test::TestCoreOptions setup;
    // Links that are not sign-in links are logged at debug level, so those lines would be missing
    // at a higher one. It also puts the debug output under the leak check at the end.
    setup.log_level = LogLevel::Debug;
    test::ServiceCore s(std::move(setup));
    App& app = s.core.app();
    const std::string warning = "[WARN] ignoring a sign-in link this app did not start (or that expired)";

    s.core.call("start_sign_in");
    auto first = last_page(s.core);
    // The second start replaces the pending sign-in, which makes the first page's state unknown
    // from here on.
    s.core.call("start_sign_in");
    auto second = last_page(s.core);
    handle_deep_links(app, {link(first.state, "&error=access_denied")});
    EXPECT_EQ(count_lines(s.core.log_lines(), warning), 1u);
    EXPECT_TRUE(app.state->pending_sign_in.value);  // a stranger's link does not use up the pending sign-in

    // The same link twice in one batch: the first uses up the pending sign-in and reports its
    // error, the second finds nothing pending and only adds a warning.
    handle_deep_links(app, {link(second.state, "&error=Access_Denied"), link(second.state, "&error=Access_Denied")});
    EXPECT_EQ(payloads(s.core.events(), "auth://error"), std::vector<ordered_json>{"access_denied"});
    EXPECT_EQ(count_lines(s.core.log_lines(), "[WARN] sign-in failed: access_denied"), 1u);
    EXPECT_EQ(count_lines(s.core.log_lines(), warning), 2u);  // the repeated link

    s.core.call("start_sign_in");
    auto late = last_page(s.core);
    // Moves the start 601 seconds into the past instead of waiting. The link that follows has the
    // right state and a valid code, so its age is the only reason to turn it down.
    app.state->pending_sign_in.value->started -= 601s;
    handle_deep_links(app, {link(late.state)});
    EXPECT_EQ(count_lines(s.core.log_lines(), warning), 3u);
    EXPECT_FALSE(app.state->pending_sign_in.value);  // a late link ends it: a new start is needed

    // Other links: one debug line naming the scheme, never the rest of the link.
    handle_deep_links(app, {"https://example.com/?code=" + kCode, link(std::string(31, 'a'))});
    EXPECT_EQ(count_lines(s.core.log_lines(), "[DEBUG] ignoring deep link https"), 1u);
    EXPECT_EQ(count_lines(s.core.log_lines(), "[DEBUG] ignoring deep link orvex-desktop"), 1u);
    // Neither the code nor the state may reach the log, even from links that were ignored or
    // turned down.
    for (const auto& line : s.core.log_lines()) {
        EXPECT_EQ(line.find(kCode), std::string::npos) << line;
        EXPECT_EQ(line.find(second.state), std::string::npos) << line;
    }
    // No exchange was attempted: the one link that matched in time carried an error, and the
    // others were turned down before any request.
    EXPECT_TRUE(s.service.requests().empty());
}

// Each cookie becomes a Set-Cookie header of its own. The JSON body holds no session data, so the
// app has to take the session from the headers.
FakeReply exchange_reply(std::vector<std::string> cookies) {
    FakeReply r = FakeReply::json(200, R"({"ok":true})");
    for (auto& c : cookies) r.header("Set-Cookie", std::move(c));
    return r;
}

// Follows one sign-in from the opened page through the link and the exchange to a command that
// uses the new session. The exchange runs in the background, so the checks have to wait for its
// last step.
TEST(SignInTest, AFullSignInStoresTheSessionAndShowsTheAccount) {
    test::ServiceCore s;
    s.service.on("POST", "/api/auth/steam/desktop/exchange",
                 exchange_reply({"__Secure-orvex.session_token=tok123; Path=/; HttpOnly; Secure; SameSite=Lax",
                                 "__Secure-orvex.session_data=dat456; Path=/; Max-Age=3600", "theme=dark; Path=/"}));
    s.service.on("GET", "/api/core/me", FakeReply::json(200, R"({"user":{"id":"u1","name":"Scout","role":"player"}})"));

    ASSERT_EQ(s.core.call("start_sign_in").payload, "null");
    auto page = last_page(s.core);
    handle_deep_links(s.core.app(), {link(page.state)});
    ASSERT_TRUE(test::wait_until([&] { return s.shell->focused == 1; }));  // the exchange's last step

    EXPECT_EQ(payloads(s.core.events(), "auth://changed"), std::vector<ordered_json>{true});
    // The harvested header keeps only the two session cookies, joined by a semicolon and a space.
    // Their attributes and the theme cookie are dropped.
    const std::string cookie = "__Secure-orvex.session_token=tok123; __Secure-orvex.session_data=dat456";
    EXPECT_EQ(s.session(), (Session{s.service.origin(), cookie}));
    // The stored text contains the origin next to the cookie, which is what start-up needs to
    // accept it again.
    EXPECT_EQ(s.core.credentials().get(session_entry()), session_to_json({s.service.origin(), cookie}));
    EXPECT_EQ(s.shell->focused, 1);

    auto exchange = s.service.requests_to("/api/auth/steam/desktop/exchange");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].header("origin"), "orvex-desktop://auth");
    EXPECT_EQ(exchange[0].header("content-type"), "application/json");
    EXPECT_FALSE(exchange[0].header("x-request-id"));
    // The exchange goes out without any cookie: the code and the verifier alone identify the
    // sign-in.
    EXPECT_FALSE(exchange[0].header("cookie"));
    auto body = ordered_json::parse(exchange[0].body);
    // ordered_json keeps the order of the fields, so begin() is the field that was sent first.
    EXPECT_EQ(body.begin().key(), "code");
    EXPECT_EQ(body["code"], kCode);
    // The verifier is sent for the first time here. Its hash must equal the challenge from the
    // page, which ties the exchange to the sign-in that opened it.
    EXPECT_EQ(pkce_challenge(body["codeVerifier"].get<std::string>()), page.challenge);

    auto account = s.core.call("get_account");
    EXPECT_EQ(test::TestCore::payload(account)["user"]["name"], "Scout");
    auto me = s.service.requests_to("/api/core/me");
    ASSERT_EQ(me.size(), 1u);
    // Later requests send the harvested cookie exactly as it was stored, without another sign-in
    // step.
    EXPECT_EQ(me[0].header("cookie"), cookie);
    for (const auto& line : s.core.log_lines()) {
        EXPECT_EQ(line.find("tok123"), std::string::npos) << line;
        EXPECT_EQ(line.find(kCode), std::string::npos) << line;
    }
}

// A failed exchange leaves the earlier session in use and not revoked. The window is not focused
// either, unlike after a store failure.
TEST(SignInTest, AFailedExchangeChangesNothing) {
    struct Case {
        FakeReply reply;
        const char* log;
    };
    // The first case logs the message from the service's own error body. The other two are
    // successful replies without a session token cookie, so the error comes from the app; a data
    // cookie alone is not enough.
    const Case cases[] = {
        {FakeReply::json(400, R"({"error":{"code":"BAD_CODE","message":"The code has expired"}})"),
         "[WARN] sign-in exchange failed: The code has expired"},
        {exchange_reply({"x.session_data=only; Path=/"}), "[WARN] sign-in exchange failed: invalid input: sign-in returned no session"},
        {exchange_reply({}), "[WARN] sign-in exchange failed: invalid input: sign-in returned no session"},
    };
    for (const auto& c : cases) {
        // A new core per case keeps the event list and the log counts from adding up across cases.
        test::ServiceCore s;
        s.service.on("POST", "/api/auth/steam/desktop/exchange", c.reply);
        s.sign_in_as("old.session_token=1");
        s.core.call("start_sign_in");
        handle_deep_links(s.core.app(), {link(last_page(s.core).state)});
        // The error event is the signal waited for, so the log line checked below has to be
        // written before it is raised.
        ASSERT_TRUE(test::wait_until([&] { return !payloads(s.core.events(), "auth://error").empty(); }));
        EXPECT_EQ(payloads(s.core.events(), "auth://error"), std::vector<ordered_json>{"exchange_failed"});
        EXPECT_EQ(count_lines(s.core.log_lines(), c.log), 1u) << c.log;
        EXPECT_EQ(s.session()->cookie, "old.session_token=1");
        EXPECT_EQ(s.shell->focused, 0);
        EXPECT_TRUE(s.service.requests_to("/api/auth/sign-out").empty());
    }
}

// Storing comes first, then the switch in memory, then the revocation. Revoking earlier would
// leave the user without any usable session if the store then refused the new one.
TEST(SignInTest, ANewSessionIsStoredBeforeTheOldOneIsRevoked) {
    test::ServiceCore s;
    s.service.on("POST", "/api/auth/steam/desktop/exchange", exchange_reply({"n.session_token=new"}));
    s.service.on("POST", "/api/auth/sign-out", FakeReply::json(200, "{}"));
    s.sign_in_as("o.session_token=old");

    // The store refuses: the old session stays, in use and not revoked.
    s.core.credentials().fail_stores("the keyring is locked");
    s.core.call("start_sign_in");
    handle_deep_links(s.core.app(), {link(last_page(s.core).state)});
    // The window is focused even when storing fails, so the same last step can be waited for in
    // both halves of the test.
    ASSERT_TRUE(test::wait_until([&] { return s.shell->focused == 1; }));
    EXPECT_EQ(payloads(s.core.events(), "auth://error"), std::vector<ordered_json>{"keyring"});
    // The log's own redaction hides the word after "session:", so only the start is certain.
    EXPECT_EQ(count_lines(s.core.log_lines(), "[ERROR] cannot store session: "), 1u);
    EXPECT_EQ(s.session()->cookie, "o.session_token=old");
    EXPECT_TRUE(s.service.requests_to("/api/auth/sign-out").empty());
    EXPECT_EQ(s.shell->focused, 1);

    // The store works: the new session is in place, then the old one is revoked with its own cookie.
    s.core.credentials().fail_stores(std::nullopt);
    // A new start is needed, because the earlier link used up its pending sign-in even though
    // storing failed.
    s.core.call("start_sign_in");
    handle_deep_links(s.core.app(), {link(last_page(s.core).state)});
    // The focus count runs on from the first attempt, so two means that the second exchange has
    // finished as well.
    ASSERT_TRUE(test::wait_until([&] { return s.shell->focused == 2; }));
    // One event for both attempts: the refused store raised an error but did not report a change.
    EXPECT_EQ(payloads(s.core.events(), "auth://changed"), std::vector<ordered_json>{true});
    EXPECT_EQ(s.session()->cookie, "n.session_token=new");
    auto revoke = s.service.requests_to("/api/auth/sign-out");
    // Just one sign-out request in the whole test, so the failed attempt revoked nothing.
    ASSERT_EQ(revoke.size(), 1u);
    EXPECT_EQ(revoke[0].header("cookie"), "o.session_token=old");
    EXPECT_EQ(revoke[0].body, "{}");
    EXPECT_EQ(s.shell->focused, 2);
}

// A token cookie is required and a data cookie is optional. Cookies are recognised by the end of
// their name, so the prefix in front of it may differ.
TEST(SignInTest, SessionCookieHarvest) {
    struct Case {
        std::vector<std::string> set_cookie;
        std::optional<std::string> cookie;
    };
    // The first usable token wins, while quoted, empty or non-ASCII values are passed over in
    // favour of a later one. A single header may hold several cookies separated by commas, with
    // stray spaces trimmed, yet the comma inside an Expires date must not produce a false cookie.
    const Case cases[] = {
        {{"a.session_token=1; Path=/; HttpOnly", "a.session_data=2; Expires=Wed, 21 Oct 2026 07:28:00 GMT"},
         "a.session_token=1; a.session_data=2"},
        {{"a.session_token=first", "a.session_token=second"}, "a.session_token=first"},
        {{"a.session_token=\"quoted\"", "b.session_token=ok"}, "b.session_token=ok"},
        {{"a.session_token=", "b.session_data=x"}, std::nullopt},
        {{"a.session_data=x"}, std::nullopt},
        {{"A.SESSION_TOKEN=1"}, std::nullopt},  // names are case-sensitive
        {{"a.session_token=caf\xC3\xA9", "b.session_token=2"}, "b.session_token=2"},  // not visible ASCII: skipped
        {{"  x.session_token = 3 ,y.session_data=4"}, "x.session_token=3; y.session_data=4"},
    };
    for (const auto& c : cases) {
        auto cookie = harvest_session_cookie(c.set_cookie);
        if (c.cookie) {
            ASSERT_TRUE(cookie) << c.set_cookie[0];
            EXPECT_EQ(*cookie, *c.cookie);
        } else {
            // Stops before error() is read, which would be undefined if a cookie had been returned
            // after all.
            ASSERT_FALSE(cookie) << c.set_cookie[0];
            EXPECT_EQ(cookie.error().message(), "invalid input: sign-in returned no session");
        }
    }
}

}  // namespace
}  // namespace orvex
