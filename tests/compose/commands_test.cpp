// The commands as the full core answers them: names, argument checks, a body that throws,
// and the program's own commands.
#include <gtest/gtest.h>

#include <future>
#include <new>
#include <stdexcept>

#include "app/app.hpp"
#include "compose/build_core.hpp"
#include "compose/command_table.hpp"
#include "core/dispatcher.hpp"
#include "core/operations.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::TestCore;
using json = nlohmann::ordered_json;

// Command lookup is case-sensitive. The second call uses the registered spelling and succeeds, so
// the refusal comes from the capital letter alone. The refusal's payload is a plain JSON string,
// not an object with a code.
TEST(DispatcherTest, NamesMatchExactly) {
    TestCore core;
    auto r = core.call("App_info");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(TestCore::payload(r), "command App_info not found");
    EXPECT_TRUE(core.call("app_info").ok);
}

// The rows give a missing key, a number, a null and an array where a string is expected. Each must
// be refused while the arguments are decoded, which shows in the plain text that names the
// command.
TEST(DispatcherTest, ArgumentsAreCheckedBeforeTheBodyRuns) {
    TestCore core;
    struct Case {
        const char* command;
        json args;
    };
    const Case cases[] = {
        {"validate_tf2_path", json::object()},
        {"validate_tf2_path", {{"path", 3}}},
        {"cancel_content_operation", {{"key", nullptr}}},
        {"connect_server", {{"address", json::array()}}},
    };
    for (const auto& c : cases) {
        auto r = core.call(c.command, c.args);
        ASSERT_FALSE(r.ok) << c.command;
        auto p = TestCore::payload(r);
        ASSERT_TRUE(p.is_string()) << r.payload;  // a plain text, not an error object
        EXPECT_NE(p.get<std::string>().find(c.command), std::string::npos) << p;
    }
    EXPECT_TRUE(core.opener().opened().empty());
}

TEST(AppCommandsTest, AppInfoReportsVersionPlatformAndLogFolder) {
    TestCore core;
    auto r = core.call("app_info");
    ASSERT_TRUE(r.ok);
    auto v = TestCore::payload(r);
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    // ordered_json keeps insertion order, so comparing the list of keys also fixes their order in
    // the reply.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "arch", "logDir", "updaterConfigured"}));
    EXPECT_EQ(v["version"], "0.1.1");
    EXPECT_EQ(v["platform"], "linux");
    EXPECT_EQ(v["logDir"], (core.home() / ".local/share/tf.orvex.desktop/logs").string());
}

TEST(AppCommandsTest, AppInfoWithoutAResolvableLogFolderGivesNull) {
    // XDG_CONFIG_HOME resolves the settings; nothing resolves the data folder without HOME.
    test::TempDir config;
    CoreHost host;
    host.config = build_app_context();
    host.platform.env = fixed_environment({{"XDG_CONFIG_HOME", config.path().string()}});
    host.platform.opener = std::make_shared<test::RecordingOpener>();
    // The host keeps pointers to events and tasks, so both are declared before app: locals are
    // destroyed in reverse order, and the core goes first.
    test::RecordingEvents events;
    TaskPool tasks;
    host.log = &Logger::discard();
    host.events = &events;
    host.tasks = &tasks;
    host.exit = [](int) {};
    auto app = build_core(std::move(host));
    ASSERT_TRUE(app);
    auto table = build_command_table();
    // Replies come through a callback. The app_info answer is read with no wait, so this relies on
    // it being delivered before invoke_handler returns.
    std::optional<Reply> reply;
    invoke_handler(**app, table, "app_info", json::object(), [&](Reply r) { reply = r; });
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_TRUE(TestCore::payload(*reply)["logDir"].is_null());
    invoke_handler(**app, table, "open_logs_dir", json::object(), [&](Reply r) { reply = r; });
    // open_logs_dir may answer from a pool thread, and reply still holds the app_info answer until
    // it does, so the pool must drain before the read.
    tasks.wait_idle();
    EXPECT_EQ(TestCore::payload(*reply)["code"], "SHELL");
}

TEST(AppCommandsTest, OpenLogsDirCreatesTheFolderThenOpensIt) {
    TestCore core;
    auto logs = core.home() / ".local/share/tf.orvex.desktop/logs";
    ASSERT_FALSE(std::filesystem::exists(logs));
    auto r = core.call("open_logs_dir");
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(r.payload, "null");
    EXPECT_TRUE(std::filesystem::is_directory(logs));
    EXPECT_EQ(core.opener().opened(), std::vector<std::string>{logs.string()});

    // With a failure set, the recording opener refuses with that text. The whole error object is
    // compared, key order included.
    core.opener().failure = "no handler for inode/directory";
    r = core.call("open_logs_dir");
    EXPECT_EQ(r.payload, R"({"code":"INVALID","message":"invalid input: no handler for inode/directory"})");
}

TEST(AppCommandsTest, QuitAsksForExitCodeZeroAndReplies) {
    TestCore core;
    auto r = core.call("quit_app");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.payload, "null");
    EXPECT_EQ(core.exit_code(), 0);
}

TEST(AppCommandsTest, CancelContentOperationRepliesWhetherSomethingWasCancelled) {
    TestCore core;
    EXPECT_EQ(core.call("cancel_content_operation", {{"key", "maps"}}).payload, "false");
    // The operation is registered as "content:maps" while the command is given "maps": the command
    // adds the prefix itself. The guard stays in scope so the operation is still running when the
    // second call looks for it.
    auto guard = begin_operation(*core.app().state, "content:maps");
    ASSERT_TRUE(guard);
    EXPECT_EQ(core.call("cancel_content_operation", {{"key", "maps"}}).payload, "true");
    EXPECT_TRUE(guard->token().is_cancelled());
}

TEST(DispatcherTest, ABodyThatThrowsAnswersWithATaskErrorAndTheProgramGoesOn) {
    TestCore core;
    CommandTable table;
    table.add("throws_now", CommandKind::Now, [](App&, const CommandArgs&) -> Outcome { throw std::bad_alloc(); });
    table.add("throws_later", CommandKind::Task,
              [](App&, const CommandArgs&) -> Outcome { throw std::runtime_error("[json.exception] boom"); });
    for (const char* name : {"throws_now", "throws_later"}) {
        // A Task body may answer from another thread, so the test blocks on a promise until the
        // reply is there.
        std::promise<Reply> answered;
        ASSERT_TRUE(invoke_handler(core.app(), table, name, ordered_json::object(),
                                   [&](Reply r) { answered.set_value(std::move(r)); }));
        Reply r = answered.get_future().get();
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(TestCore::payload(r)["code"], "TASK") << r.payload;
    }
    EXPECT_TRUE(core.call("app_info").ok);
}

}  // namespace
}  // namespace orvex
