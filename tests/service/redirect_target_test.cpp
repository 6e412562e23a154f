// A client's own rule for where redirects may lead, checked after the hop limit
// and the https downgrade refusal.

#include <gtest/gtest.h>

#include "service/redirects.hpp"

namespace orvex {
namespace {

TEST(RedirectTargetTest, TheClientsRuleJudgesEveryTargetAfterThePolicy) {
    const RedirectPolicy policy{.max_redirects = 4, .refuse_https_downgrade = true};
    // The slash after the host matters: without it the prefix would also match a longer host name
    // such as files.example.org.
    auto only_example = [](std::string_view url) { return url.starts_with("https://files.example/"); };
    HttpRequest current;
    current.url = "https://files.example/a";

    struct Row {
        const char* location;
        std::vector<std::string> visited;
        std::optional<std::string> refusal;  // nothing: followed
    };
    const std::vector<Row> rows = {
        {"/b", {"https://files.example/a"}, std::nullopt},
        {"https://files.example/c", {"https://files.example/a"}, std::nullopt},
        {"https://127.0.0.1/a", {"https://files.example/a"}, kRedirectTargetRefusal},
        {"https://other.example/a", {"https://files.example/a"}, kRedirectTargetRefusal},
        {"http://files.example/a", {"https://files.example/a"}, "refusing to follow a redirect from https to http"},
        {"https://127.0.0.1/a",
         {"https://files.example/1", "https://files.example/2", "https://files.example/3", "https://files.example/4",
          "https://files.example/5"},
         "too many redirects"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.location);
        auto step = plan_redirect(current, 302, std::string(row.location), row.visited, policy, only_example);
        if (!row.refusal) {
            EXPECT_TRUE(std::holds_alternative<FollowRedirect>(step));
        } else {
            // Asserted before use, since get_if gives null when the redirect was followed.
            auto* refused = std::get_if<RefuseRedirect>(&step);
            ASSERT_NE(refused, nullptr);
            EXPECT_EQ(refused->reason, *row.refusal);
        }
    }
    // Without a rule the client follows what its policy allows.
    auto step = plan_redirect(current, 302, std::string("https://127.0.0.1/a"), {current.url}, policy);
    EXPECT_TRUE(std::holds_alternative<FollowRedirect>(step));
}

}  // namespace
}  // namespace orvex
