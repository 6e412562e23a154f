// The update commands in the developer tool: answered at once in both modes, with
// no loop of their own.

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;

// Runs the update commands through the invoke tool in a build without an update key, first one
// command per process, then two requests as JSON lines on standard input. Both ways must give the
// same idle status and the same install error. The test is skipped when the build has a key, since
// the expected answers would no longer hold.
TEST(UpdaterInvokeTest, CommandsAnswerInBothModes) {
    if (updater_configured(build_app_context())) GTEST_SKIP() << "this build has an update key";
    test::TempDir home;
    const json idle = {{"configured", false}, {"currentVersion", "0.1.1"}, {"phase", "idle"}};
    for (const char* command : {"check_for_update", "update_status"}) {
        auto r = test::run_invoke(home.path(), {command});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(json::parse(r.out)["value"], idle) << command;
    }
    // As a single command, a failed reply also becomes the exit code.
    auto r = test::run_invoke(home.path(), {"install_update"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(json::parse(r.out)["error"],
              json({{"code", "UPDATER"}, {"message", "updater: no update is ready to install"}}));

    r = test::run_invoke(home.path(), {},
                         "{\"id\":1,\"cmd\":\"check_for_update\"}\n{\"id\":2,\"cmd\":\"install_update\"}\n");
    // With requests on standard input, a failed command shows only in its own reply; the process
    // still ends with 0.
    EXPECT_EQ(r.exit_code, 0);
    std::size_t status_events = 0;
    for (const auto& line : test::split_lines(r.out)) {
        json j = json::parse(line);
        if (j.contains("event") && j["event"] == "updater://status") ++status_events;
        // Replies are matched by id, so their order in the output does not matter.
        if (j.contains("id") && j["id"] == 1) {
            EXPECT_EQ(j["value"], idle);
        }
        if (j.contains("id") && j["id"] == 2) {
            EXPECT_EQ(j["error"]["code"], "UPDATER");
        }
    }
    EXPECT_EQ(status_events, 0u) << "without a key nothing is ever emitted";
}

}  // namespace
}  // namespace orvex
