// End to end through the developer tool: a browser sign-in with the real
// Secret Service, the stored session used by the next run, and a live stream.

#include <gtest/gtest.h>

#include <regex>

#include "service/url.hpp"
#include "support/invoke_process.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;
using test::FakeReply;

// Runs the developer tool as a separate process and talks to it in JSON lines: commands and links
// go in, while replies, events and stream frames come out. One run signs in and streams, and later
// runs on the same home directory show that the session outlives the process until sign-out. The
// helper builds the test that picks a line by one key and its value, with both captured by value
// so the returned function can be used on its own.
auto has(const char* key, json value) {
    return [key, value](const json& line) { return line.contains(key) && line[key] == value; };
}

TEST(InvokeSignInTest, SignsInThroughTheBrowserAndStaysSignedIn) {
    if (!test::InvokeProcess::available()) GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
    test::FakeService service;
    const std::string code(40, 'k');
    // The cookie is handed out for the right code alone, and the account route below wants exactly
    // that cookie. A decoded account therefore proves the whole chain worked.
    service.on("POST", "/api/auth/steam/desktop/exchange",
               [&](const test::SeenRequest& r) {
                   bool ok = json::parse(r.body)["code"] == code;
                   return ok ? FakeReply::json(200, "{}").header("Set-Cookie", "__Secure-o.session_token=abc; Path=/; HttpOnly")
                             : FakeReply::json(400, R"({"code":"BAD_CODE"})");
               });
    service.on("GET", "/api/core/me", [](const test::SeenRequest& r) {
        return r.header("cookie") == "__Secure-o.session_token=abc"
                   ? FakeReply::json(200, R"({"user":{"id":"u1","name":"Heavy","role":"player"},"plus":true})")
                   : FakeReply::json(401, "{}");
    });
    service.on("GET", "/api/live", FakeReply::event_stream({"event: ping\ndata: {}\n\n"}));
    test::TempDir home;
    // The settings point the tool at the fake service, so they must be written before the first
    // run starts.
    test::write_file(home / ".config/tf.orvex.desktop/settings.json", json({{"siteUrl", service.origin()}}).dump());

    {
        test::InvokeProcess run(home.path());
        ASSERT_TRUE(run.next(has("event", "auth://changed")));
        // The very first line reports the signed-out state, which keeps it apart from the later
        // event with true.
        EXPECT_EQ(run.lines()[0]["payload"], false);

        run.send({{"id", 1}, {"cmd", "start_sign_in"}});
        auto opened = run.next([](const json& l) { return l.contains("open"); });
        ASSERT_TRUE(opened);
        ASSERT_TRUE(run.next(has("id", 1)));
        std::smatch m;
        std::string url = (*opened)["open"];
        // The callback is percent-encoded inside the address and ends at the next ampersand. It
        // has to be decoded before the code is added, as the browser would return it.
        ASSERT_TRUE(std::regex_search(url, m, std::regex("callbackURL=([^&]*)&")));
        std::string callback = form_urldecode(m[1].str());
        run.send({{"link", callback + "&code=" + code}});
        auto changed = run.next(has("event", "auth://changed"));
        ASSERT_TRUE(changed);
        EXPECT_EQ((*changed)["payload"], true);

        run.send({{"id", 2}, {"cmd", "get_account"}});
        auto account = run.next(has("id", 2));
        ASSERT_TRUE(account);
        EXPECT_EQ((*account)["value"]["user"]["name"], "Heavy");

        // Three numbers are in play: 3 is the command, 5 names the stream for live_close and 9 is
        // the channel that frames arrive on.
        run.send({{"id", 3}, {"cmd", "live_stream"}, {"args", {{"id", 5}, {"onFrame", {{"__channel__", 9}}}}}});
        auto text = run.next([](const json& l) { return l.contains("channel") && l["frame"]["kind"] == "text"; });
        ASSERT_TRUE(text);
        EXPECT_EQ((*text)["channel"], 9);
        EXPECT_EQ((*text)["frame"]["text"], "event: ping\ndata: {}\n\n");
        run.send({{"id", 4}, {"cmd", "live_close"}, {"args", {{"id", 5}}}});
        // The stream command replies when its stream ends, so its answer can be awaited only after
        // live_close was sent.
        auto ended = run.next(has("id", 3));
        ASSERT_TRUE(ended);
        EXPECT_EQ((*ended)["value"], json::parse(R"({"status":200,"retryAfter":null})"));
        EXPECT_EQ(run.finish(), 0);
        // Nothing the tool prints, not even frames or replies, may contain the cookie's value.
        for (const auto& line : run.lines()) EXPECT_EQ(line.dump().find("abc"), std::string::npos) << line.dump();
    }

    // The next run restores the session from the keyring and uses it at once.
    test::InvokeProcess again(home.path(), {"get_account"});
    EXPECT_EQ(again.finish(), 0);
    // With the command given as an argument, the reply is the single line printed; the sign-in
    // event does not appear.
    ASSERT_EQ(again.lines().size(), 1u);
    EXPECT_EQ(again.lines()[0]["value"]["plus"], true);
    EXPECT_EQ(service.requests_to("/api/core/me").back().header("cookie"), "__Secure-o.session_token=abc");

    test::InvokeProcess leave(home.path(), {"sign_out"});
    EXPECT_EQ(leave.finish(), 0);
    test::InvokeProcess after(home.path(), {"get_account"});
    EXPECT_EQ(after.finish(), 0);
    ASSERT_EQ(after.lines().size(), 1u);
    // A null account in a fresh process shows that sign_out removed the stored entry too, not just
    // its own copy in memory.
    EXPECT_EQ(after.lines()[0]["value"], nullptr);
}

}  // namespace
}  // namespace orvex
