// Error reports from the interface.

#include <gtest/gtest.h>

#include "account/client_errors.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using test::FakeReply;

// Checks how an error report becomes a request body and what happens when it is sent. The first
// test calls the body builder directly to pin down trimming, cutting and omitted fields. The
// second sends reports through the command, which answers null whether or not the service accepts
// them and leaves a failure to the log. Arguments that cannot be read are refused before any
// request is made.
TEST(ClientErrorsTest, ReportBodies) {
    std::string umlauts;
    // The character takes two bytes, so 501 of them make 1002. The expected message keeps 1000
    // bytes, which is 500 whole characters, so the cut must not split one.
    for (int i = 0; i < 501; ++i) umlauts += "\xC3\xBC";
    struct Case {
        ClientErrorReport report;
        std::string body;
    };
    // A blank message becomes Error, while other blank fields are left out. A message with text
    // keeps its outer spaces. The route loses everything from the question mark, and one that was
    // all query stays as an empty string. Names stop at 64 characters and stacks at 4000.
    const Case cases[] = {
        {{"   ", " ", std::nullopt, "\t", ""}, R"({"app":"desktop","message":"Error","version":"0.1.1"})"},
        {{" boom ", "TypeError", "desktop-00", "/servers?tab=live&x=1", "at x"},
         R"({"app":"desktop","message":" boom ","name":"TypeError","requestId":"desktop-00","route":"/servers","stack":"at x","version":"0.1.1"})"},
        {{"m", std::nullopt, std::nullopt, "?only=query", std::nullopt},
         R"({"app":"desktop","message":"m","route":"","version":"0.1.1"})"},
        {{umlauts, std::string(70, 'n'), std::nullopt, std::nullopt, std::string(10'000, 's')},
         R"({"app":"desktop","message":")" + umlauts.substr(0, 1000) + R"(","name":")" + std::string(64, 'n') +
             R"(","stack":")" + std::string(4000, 's') + R"(","version":"0.1.1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_error_body(c.report, "0.1.1").dump(), c.body);
    EXPECT_EQ(client_error_body({"m", {}, {}, {}, {}}, std::string(40, 'v'))["version"], std::string(32, 'v'));
}

TEST(ClientErrorsTest, ReportsArePostedAndNeverFail) {
    test::ServiceCore s;
    s.service.on("POST", "/api/core/client-errors", FakeReply::json(204, ""));
    s.sign_in_as("s.session_token=1");
    auto r = s.core.call("report_client_error",
                         {{"report", {{"message", "Cannot read x"}, {"name", nullptr}, {"route", "/account?x=1"}, {"other", 1}}}});
    EXPECT_EQ(r.payload, "null");
    auto seen = s.service.requests_to("/api/core/client-errors");
    ASSERT_EQ(seen.size(), 1u);
    // A null name counts as absent and the unknown key is ignored.
    EXPECT_EQ(seen[0].body, R"({"app":"desktop","message":"Cannot read x","route":"/account","version":"0.1.1"})");
    EXPECT_EQ(seen[0].header("origin"), "orvex-desktop://auth");
    EXPECT_EQ(seen[0].header("cookie"), "s.session_token=1");

    s.service.on("POST", "/api/core/client-errors", FakeReply::json(500, R"({"code":"DOWN","message":"Try later"})"));
    EXPECT_EQ(s.core.call("report_client_error", {{"report", {{"message", "again"}}}}).payload, "null");
    std::size_t warnings = 0;
    for (const auto& line : s.core.log_lines())
        warnings += line.find("[orvex_desktop_lib::commands][WARN] client error report failed: Try later") != std::string::npos;
    // The count covers both reports, so exactly one warning also shows that the accepted one
    // logged none.
    EXPECT_EQ(warnings, 1u);

    // A report the dispatcher cannot read is refused before anything is sent.
    for (const ordered_json& bad : {ordered_json::object(), ordered_json({{"report", {{"name", "x"}}}}),
                                    ordered_json({{"report", {{"message", 5}}}}),
                                    ordered_json({{"report", {{"message", "m"}, {"stack", 1}}}})}) {
        auto refused = s.core.call("report_client_error", bad);
        EXPECT_FALSE(refused.ok) << bad.dump();
        // Refused arguments give a plain string, unlike the objects with code and message that
        // service errors produce.
        EXPECT_TRUE(test::TestCore::payload(refused).is_string());
    }
    // The two are the valid reports above; none of the refused ones reached the service.
    EXPECT_EQ(s.service.requests_to("/api/core/client-errors").size(), 2u);
}

}  // namespace
}  // namespace orvex
