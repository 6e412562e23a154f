// Service messages that echo what they were sent: the session cookie and the
// sign-in's verifier never reach the log, however the message words them.

#include <gtest/gtest.h>

#include <regex>

#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "account/startup.hpp"
#include "app/app.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using test::FakeReply;

const std::string kToken = "tok3nV4lue9f8e7d6c5b4a";
const std::string kData = "d4t4V4lue0a1b2c3d4e5f6";
const std::string kCookie = "__Secure-orvex.session_token=" + kToken + "; __Secure-orvex.session_data=" + kData;

std::string all_lines(const test::TestCore& core) {
    std::string all;
    for (const auto& l : core.log_lines()) all += l + "\n";
    return all;
}

FakeReply echoing(const std::string& message) {
    ordered_json body = {{"error", {{"code", "BAD_REQUEST"}, {"message", message}}}};
    return FakeReply::json(400, body.dump());
}

TEST(LogSecretsTest, TheRestoredSessionIsHiddenInEchoedMessagesUntilSignOut) {
    test::ServiceCore s;
    s.core.credentials().put(session_entry(), session_to_json({s.service.origin(), kCookie}));
    run_startup(s.core.app(), {});
    ASSERT_TRUE(s.session());

    // The cookie under its prefixed name, then its values in prose, then a very long echo.
    const std::string echoes[] = {
        "rejected request with cookie: " + kCookie,
        "session " + kToken + " has no access; data " + kData,
        "rejected: " + std::string(5000, 'x') + kToken,
    };
    s.service.on("POST", "/api/core/client-errors", echoing(echoes[0]));
    s.core.call("report_client_error", {{"report", {{"message", "m"}}}});
    s.service.on("POST", "/api/core/client-errors", echoing(echoes[1]));
    s.core.call("report_client_error", {{"report", {{"message", "m"}}}});
    s.service.on("POST", "/api/core/client-errors", echoing(echoes[2]));
    s.core.call("report_client_error", {{"report", {{"message", "m"}}}});

    const auto lines = s.core.log_lines();
    ASSERT_EQ(lines.size(), 3u) << all_lines(s.core);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("client error report failed: "), std::string::npos) << line;
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        EXPECT_EQ(line.find(kData), std::string::npos) << line;
        EXPECT_EQ(line.find(kToken.substr(0, 8)), std::string::npos) << line;
    }
    EXPECT_NE(lines[1].find("session [redacted] has no access; data [redacted]"), std::string::npos) << lines[1];
    // The service's message is cut to a few hundred characters before it is logged.
    EXPECT_LT(lines[2].size(), 500u);
    EXPECT_NE(lines[2].find("\u2026"), std::string::npos) << lines[2];

    // Once signed out, the values are no secret of ours any more.
    s.service.on("POST", "/api/auth/sign-out", FakeReply::json(200, "{}"));
    ASSERT_TRUE(s.core.call("sign_out").ok);
    s.core.app().log.warn("t", "old " + kToken);
    EXPECT_NE(s.core.log_lines().back().find("old " + kToken), std::string::npos);
}

TEST(LogSecretsTest, TheVerifierAndCodeAreHiddenWhileTheSignInRuns) {
    test::ServiceCore s;
    ASSERT_EQ(s.core.call("start_sign_in").payload, "null");
    std::string state, verifier;
    {
        std::lock_guard l(s.core.app().state->pending_sign_in.mutex);
        state = s.core.app().state->pending_sign_in.value->state;
        verifier = s.core.app().state->pending_sign_in.value->verifier;
    }
    const std::string code = "c0de" + std::string(28, 'Q');
    // The service repeats the request body in its message, in JSON and in prose.
    s.service.on("POST", "/api/auth/steam/desktop/exchange", [&](const test::SeenRequest& seen) {
        return echoing("cannot exchange " + seen.body + " (verifier " + verifier + ", code " + code + ")");
    });
    handle_deep_links(s.core.app(), {"orvex-desktop://auth?state=" + state + "&code=" + code});
    ASSERT_TRUE(test::wait_until([&] { return all_lines(s.core).find("sign-in exchange failed") != std::string::npos; }));

    const std::string logged = all_lines(s.core);
    EXPECT_EQ(logged.find(verifier), std::string::npos) << logged;
    EXPECT_EQ(logged.find(code), std::string::npos) << logged;
    EXPECT_NE(logged.find(R"("codeVerifier":"[redacted]")"), std::string::npos) << logged;
}

}  // namespace
}  // namespace orvex
