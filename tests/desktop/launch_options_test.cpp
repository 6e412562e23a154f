// The launch's own options: --automation, and the download client's test options that
// only an automation launch takes.

#include <gtest/gtest.h>

#include "desktop/run.hpp"

namespace orvex {
namespace {

// Gives argument lists to read_launch_options and checks what comes out. Without --automation the
// test options are ignored and the launch is still accepted; with it they are read wherever they
// stand, and an incomplete one makes the whole result an error.
TEST(LaunchOptionsTest, TestOptionsCountOnlyWithAutomation) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool automation;
        std::optional<std::string> ca;
        std::vector<std::string> connect_to;
    };
    // A pair has four parts between colons; the test below has one with only two, which is
    // refused.
    const std::string pair = "cdn.orvex.test:443:127.0.0.1:4443";
    const Case cases[] = {
        {"a plain launch", {}, false, std::nullopt, {}},
        {"a plain launch leaves the test options alone", {"--cacert", "/ca.pem", "--connect-to", pair}, false, std::nullopt, {}},
        {"automation alone", {"--automation"}, true, std::nullopt, {}},
        {"automation with both, connect-to repeated",
         {"--automation", "--cacert", "/ca.pem", "--connect-to", pair, "--connect-to", "b.orvex.test:443:127.0.0.1:9"},
         true, "/ca.pem", {pair, "b.orvex.test:443:127.0.0.1:9"}},
        {"automation named after the options", {"--cacert", "/ca.pem", "--automation"}, true, "/ca.pem", {}},
        {"a link beside them", {"--automation", "orvex-desktop://auth?state=x"}, true, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto options = read_launch_options(c.args);
        ASSERT_TRUE(options) << c.what << ": " << options.error();
        EXPECT_EQ(options->automation, c.automation) << c.what;
        // The expected text is turned into a path first, so that both sides are optional paths and
        // an absent file compares as nullopt.
        EXPECT_EQ(options->transport.extra_ca_file, c.ca ? std::optional<std::filesystem::path>(*c.ca) : std::nullopt) << c.what;
        EXPECT_EQ(options->transport.connect_to, c.connect_to) << c.what;
    }
}

TEST(LaunchOptionsTest, IncompleteTestOptionsOfAnAutomationLaunchAreRefused) {
    for (const std::vector<std::string>& args : {
             // Two options lack their value, one pair is cut short, and --cacert comes twice,
             // though --connect-to may be repeated.
             std::vector<std::string>{"--automation", "--cacert"},
             std::vector<std::string>{"--automation", "--connect-to"},
             std::vector<std::string>{"--automation", "--connect-to", "cdn.orvex.test:443"},
             std::vector<std::string>{"--automation", "--cacert", "/a.pem", "--cacert", "/b.pem"},
         }) {
        auto options = read_launch_options(args);
        EXPECT_FALSE(options) << args.back();
        // EXPECT_FALSE does not stop the test, so the error is read only when there is one.
        if (!options) {
            EXPECT_FALSE(options.error().empty());
        }
    }
}

}  // namespace
}  // namespace orvex
