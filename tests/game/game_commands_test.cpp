/*
 * Runs the game commands against Steam trees built in a temporary home, checking how an install is
 * found, probed and reported. Most tests call a command by name on an in-process core and compare
 * its JSON reply; the last one goes through the command-line tool and reads its printed lines and
 * exit code. The tree has to exist before the command runs, since detection reads it from disk.
 */
#include <gtest/gtest.h>

#include "support/steam_fixture.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::TestCore;

TEST(GameCommandsTest, DetectGameFindsTf2InTheHomesSteamTree) {
    TestCore core;
    const fs::path root = core.home() / ".local/share/Steam";
    test::make_library_with_tf2(root);
    test::make_tf2_game(test::default_game_dir(root), "9001");

    auto r = core.call("detect_game");
    ASSERT_TRUE(r.ok) << r.payload;
    json d = TestCore::payload(r);
    // The expected paths go through real_path because the reply carries resolved paths, which can
    // differ from the spelling under the temporary home.
    EXPECT_EQ(d["steamRoots"], json::array({test::real_path(root).native()}));
    EXPECT_EQ(d["install"]["gameDir"], test::default_game_dir(test::real_path(root)).native());
    EXPECT_EQ(d["install"]["patchVersion"], "9001");
    EXPECT_EQ(d["install"]["source"], "auto");
    EXPECT_EQ(d["error"], nullptr);
    EXPECT_EQ(d["platform"], "linux");
}

TEST(GameCommandsTest, DetectGameReportsABadConfiguredFolderBesideWhatSteamKnows) {
    TestCore core;
    const fs::path root = core.home() / ".local/share/Steam";
    test::make_library_with_tf2(root);
    // A configured folder takes precedence: when it is bad, install stays null even though Steam's
    // own copy is still listed as a candidate.
    core.app().state->settings.write()->tf2Path = (core.home() / "not-tf2").string();

    json d = TestCore::payload(core.call("detect_game"));
    EXPECT_EQ(d["install"], nullptr);
    EXPECT_EQ(d["candidates"].size(), 1u);
    EXPECT_EQ(d["error"], "not a TF2 installation: " + (core.home() / "not-tf2/tf/gameinfo.txt").string() + " is missing");
}

TEST(GameCommandsTest, ValidateTf2PathProbesWithoutTouchingTheSettings) {
    TestCore core;
    const fs::path game = core.home() / "games/TF2";
    test::make_tf2_game(game);
    // Snapshot compared at the end, after one accepted and two refused probes.
    const auto before = read_settings(*core.app().state);

    // The inner tf folder is accepted too; the reply gives its parent as gameDir.
    auto r = core.call("validate_tf2_path", {{"path", (game / "tf").string()}});
    ASSERT_TRUE(r.ok) << r.payload;
    // Comparing the dumped text also fixes the key order, which ordered_json keeps. The patch
    // version is null because this game was made without one.
    EXPECT_EQ(r.payload, json({{"gameDir", game.native()},
                               {"tfDir", (game / "tf").native()},
                               {"customDir", (game / "tf/custom").native()},
                               {"patchVersion", nullptr},
                               {"source", "manual"}})
                             .dump());

    // A refusal by the command itself is an object with a code, while a missing argument is
    // refused with a plain string.
    r = core.call("validate_tf2_path", {{"path", core.home().string()}});
    EXPECT_EQ(json::parse(r.payload)["code"], "INVALID_TF2_PATH");
    r = core.call("validate_tf2_path");
    EXPECT_TRUE(json::parse(r.payload).is_string());  // refused before any probe
    EXPECT_EQ(read_settings(*core.app().state), before);
}

TEST(GameCommandsTest, APathThatIsNotUtf8CannotBeWrittenAsAReply) {
    TestCore core;
    // The literal is split because a hex escape takes every hex digit that follows, so "\xFFea"
    // would be read as one oversized character.
    const fs::path root = core.home() / "St\xFF" "eam";
    test::make_library_with_tf2(root);
    fs::create_directories(core.home() / ".local/share");
    // The link has a valid name, but the path it resolves to does not, so detection succeeds in
    // finding the folder and the reply then fails to serialize.
    fs::create_directory_symlink(root, core.home() / ".local/share/Steam");

    auto r = core.call("detect_game");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "\"JSON error: path contains invalid UTF-8 characters\"");
}

// The developer tool runs the same core from a fake HOME, as scripts and the page's tests do.
TEST(GameInvokeToolTest, DetectsTf2AndLaunchesItThroughSteam) {
    test::TempDir home;
    const fs::path root = home / ".local/share/Steam";
    test::make_library_with_tf2(root);
    test::write_libraryfolders(root, {{root, true}});

    auto r = test::run_invoke(home.path(), {"detect_game"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    json reply = json::parse(r.out);
    EXPECT_EQ(reply["value"]["install"]["gameDir"], test::default_game_dir(root).native());
    EXPECT_EQ(reply["value"]["libraries"], json::array({json({{"path", root.native()}, {"hasTf2", true}})}));

    // The options are saved by this run and read back by the next one, so they must survive in the
    // fake home between runs.
    r = test::run_invoke(home.path(), {"update_settings", R"({"patch":{"launchOptions":"-novid +exec x"}})"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = test::run_invoke(home.path(), {"launch_tf2"});
    EXPECT_EQ(r.exit_code, 0);
    // The URL to open is printed before the reply. The plus sign becomes %2B and each space %20.
    EXPECT_EQ(test::split_lines(r.out),
              (std::vector<std::string>{R"({"open":"steam://rungameid/440//-novid%20%2Bexec%20x"})",
                                        R"({"ok":true,"value":null})"}));

    // A refused address prints no open line, only the error, and the exit code turns to 1.
    r = test::run_invoke(home.path(), {"connect_server", R"({"address":"bad host"})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, R"({"ok":false,"error":{"code":"INVALID","message":"invalid input: invalid server address bad host"}})"
                     "\n");
}

}  // namespace
}  // namespace orvex
