/*
 * Checks how a folder is judged to be a Team Fortress 2 install and how an install is found
 * through Steam's library list. The probe tests build small game trees in temporary folders, then
 * compare the returned paths, version and source, or the exact error text. The detection tests
 * share a fixture with one Steam root and two candidate installs, of which only the second is
 * valid, and pass the environment in as a lookup. They follow the result from the chosen install
 * to the JSON reply, where both member order and error wording are fixed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/steam_fixture.hpp"
#include "support/test_support.hpp"
#include "tf2/tf2_probe.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;
using json = nlohmann::ordered_json;

// Turns a probe into one string so tables can compare success and failure alike: "(passed)" stands
// for success, otherwise the message is returned. The code is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::string probe_error(const fs::path& p) {
    auto r = probe_tf2_dir(p, "manual");
    if (r) return "(passed)";
    EXPECT_EQ(r.error().code(), "INVALID_TF2_PATH");
    return r.error().message();
}

TEST(Tf2ProbeTest, GameFolderAndItsTfFolderGiveTheSameInstall) {
    TempDir dir;
    const fs::path game = dir / "TF2";
    test::make_tf2_game(game, "8835751");
    for (const fs::path& p : {game, game / "tf", fs::path(game.string() + "/tf/"), fs::path(game.string() + "/")}) {
        auto install = probe_tf2_dir(p, "auto");
        ASSERT_TRUE(install) << p << ": " << install.error().message();
        // A trailing slash gives fs::path an extra empty element, so == would tell "TF2/" from
        // "TF2". Appending "tf" to either yields equal paths, which is why the next two checks can
        // use ==.
        EXPECT_TRUE(same_path(install->gameDir, game)) << p;
        EXPECT_EQ(install->tfDir, game / "tf") << p;
        EXPECT_EQ(install->customDir, game / "tf/custom") << p;
        EXPECT_EQ(install->patchVersion, "8835751");
        EXPECT_EQ(install->source, "auto");
    }

    // The folder pointed at may be spelled in any letter case; the game folder is its parent.
    const fs::path other = dir / "Other";
    // On a case-sensitive file system "TF" and "tf" are separate folders. Both are made here: "TF"
    // is the one pointed at, while the result must still name the lower-case "tf".
    test::make_tf2_game(other);
    write_file(other / "TF/gameinfo.txt", "GameInfo x");
    auto from_upper = probe_manual_path(other / "TF");
    ASSERT_TRUE(from_upper);
    EXPECT_EQ(from_upper->gameDir, other);
    EXPECT_EQ(from_upper->tfDir, other / "tf");
    EXPECT_EQ(from_upper->source, "manual");
    EXPECT_FALSE(fs::exists(from_upper->customDir));  // need not exist
}

TEST(Tf2ProbeTest, ATfFolderWithoutGameinfoIsTakenAsTheGameFolder) {
    TempDir dir;
    fs::create_directories(dir / "game/tf");
    // The name "tf" alone does not make the probe step up to the parent. The folder counts as a
    // game folder itself, so the missing file is reported under tf/tf.
    EXPECT_EQ(probe_error(dir / "game/tf"),
              "not a TF2 installation: " + (dir / "game/tf/tf/gameinfo.txt").string() + " is missing");
}

TEST(Tf2ProbeTest, GameinfoMustBeReadableKeyValuesWithAGameInfoKey) {
    struct Case {
        std::string content;
        std::string message;  // after "not a TF2 installation: "; "{missing}" for the missing-file text
    };
    // The unclosed block is 12 bytes long, so its error at byte 12 is the end of the input. The
    // UTF-16 case passes its length, 6, because a plain literal would stop at the first zero byte.
    // The last case shows that a nested GameInfo key does not count.
    const Case cases[] = {
        {"\"GameInfo\" \"\"", "(passed)"},
        {"gameinfo { }", "(passed)"},
        {"\xEF\xBB\xBF\"GameInfo\" {}", "(passed)"},
        {std::string("\xFF\xFE\"\0G\0", 6), "{missing}"},  // UTF-16 is not UTF-8 text
        {"\"GameInfo\" {", "gameinfo.txt: VDF parse error at byte 12: missing closing brace"},
        {"\"Other\" {}", "gameinfo.txt has no GameInfo block"},
        {"x { GameInfo y }", "gameinfo.txt has no GameInfo block"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "tf/gameinfo.txt", c.content);
        std::string expected = c.message;
        // The placeholder is filled in here because the path exists only once this case has its
        // own TempDir. The common prefix is added afterwards, so it covers the expanded text too.
        if (expected == "{missing}") expected = (dir / "tf/gameinfo.txt").string() + " is missing";
        if (expected != "(passed)") expected = "not a TF2 installation: " + expected;
        EXPECT_EQ(probe_error(dir.path()), expected) << c.content;
    }
}

TEST(Tf2ProbeTest, GameinfoThatIsNoSmallRegularFileCountsAsMissing) {
    TempDir dir;
    const fs::path file = dir / "tf/gameinfo.txt";
    const std::string missing = "not a TF2 installation: " + file.string() + " is missing";

    fs::create_directories(file);  // a folder
    EXPECT_EQ(probe_error(dir.path()), missing);
    // The name must be free again, or mkfifo below would fail with the path already existing.
    fs::remove(file);

    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // would block a plain read forever
    EXPECT_EQ(probe_error(dir.path()), missing);
    fs::remove(file);

    // The text is a valid GameInfo block followed by 2 MiB of blanks, 2097165 bytes in total, so
    // size is the only reason to reject it.
    write_file(file, "GameInfo { }\n" + std::string(2 * 1024 * 1024, ' '));
    EXPECT_EQ(probe_error(dir.path()), missing);
}

TEST(Tf2ProbeTest, PatchVersionIsTheFirstPatchVersionLineOfSteamInf) {
    struct Case {
        std::optional<std::string> steam_inf;
        std::optional<std::string> version;
    };
    // An empty value is a version, distinct from none. Keys match whole and in any letter case,
    // blanks around key and value are dropped, and the value starts after the first "=": "a=b"
    // survives intact. The "5" is a separate literal because a hex escape would otherwise swallow
    // it as another digit.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"ClientVersion=1\nPatchVersion=8835751\n", "8835751"},
        {"PatchVersion=", ""},
        {"  patchversion = 1.2\r\nPatchVersion=9\r\n", "1.2"},
        {"PatchVersion=a=b\r\n", "a=b"},
        {"PatchVersion\nPatchVersion2=3\n PATCHVERSION\t=\t4 ", "4"},
        {"ServerVersion=1\n", std::nullopt},
        {"PatchVersion=\xFF", std::nullopt},  // not UTF-8: unreadable
        {"\xC2\xA0PatchVersion\xC2\xA0=\xC2\xA0" "5\xC2\xA0", "5"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::make_tf2_game(dir.path());
        if (c.steam_inf) write_file(dir / "tf/steam.inf", *c.steam_inf);
        auto install = probe_tf2_dir(dir.path(), "manual");
        // A missing or unreadable steam.inf costs only the version; the install itself still
        // passes.
        ASSERT_TRUE(install);
        EXPECT_EQ(install->patchVersion, c.version) << c.steam_inf.value_or("(none)");
    }

    TempDir fifo_dir;
    test::make_tf2_game(fifo_dir.path());
    // Opening a FIFO for a plain read waits for a writer, and none ever comes here, so such a read
    // would hang the test.
    ASSERT_EQ(::mkfifo((fifo_dir / "tf/steam.inf").c_str(), 0600), 0);
    auto install = probe_tf2_dir(fifo_dir.path(), "manual");
    ASSERT_TRUE(install);
    EXPECT_EQ(install->patchVersion, std::nullopt);
}

class DetectTest : public ::testing::Test {
protected:
    // The Steam root lies under the temporary home, so HOME alone leads to it. The libraries sit
    // in a separate folder and are reachable only through the list written last, which names the
    // broken one before the good one.
    DetectTest() {
        root_ = home_ / ".local/share/Steam";
        broken_ = drives_ / "broken";
        good_ = drives_ / "good";
        for (const auto& p : {root_, broken_, good_}) test::make_library(p);
        // The first candidate has a tf folder but no gameinfo.txt; the second is a real install.
        fs::create_directories(test::default_game_dir(broken_) / "tf");
        test::make_tf2_game(test::default_game_dir(good_), "42");
        test::write_libraryfolders(root_, {{root_, false}, {broken_, true}, {good_, true}});
    }
    EnvLookup env() const { return fixed_environment({{"HOME", home_.path().string()}}); }

    TempDir home_, drives_;
    fs::path root_, broken_, good_;
};

TEST_F(DetectTest, WithoutAConfiguredPathTheFirstCandidateThatPassesIsUsed) {
    auto install = detect_install(std::nullopt, env());
    ASSERT_TRUE(install) << install.error().message();
    EXPECT_EQ(install->gameDir, test::default_game_dir(good_));
    EXPECT_EQ(install->source, "auto");

    // This HOME holds a valid game in "good" but no Steam root, so nothing leads detection to it.
    auto none = detect_install(std::nullopt, fixed_environment({{"HOME", drives_.path().string()}}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), "TF2_NOT_FOUND");
}

TEST_F(DetectTest, AConfiguredPathIsProbedWithoutFallingBackToSteam) {
    // The fixture's good install would pass, so an error here proves that a configured path is
    // final.
    auto install = detect_install((drives_ / "nowhere").string(), env());
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error().code(), "INVALID_TF2_PATH");

    // The full detection still reports the roots, libraries and candidates when the configured
    // path fails; only the install is null, with the probe's message as the error.
    GameDetection d = detect_game_blocking((drives_ / "nowhere").string(), env());
    json j = game_detection_to_json(d);
    EXPECT_EQ(j["steamRoots"], json::array({test::real_path(root_).native()}));
    EXPECT_EQ(j["libraries"].size(), 3u);
    EXPECT_EQ(j["candidates"],
              json::array({test::default_game_dir(broken_).native(), test::default_game_dir(good_).native()}));
    EXPECT_EQ(j["install"], nullptr);
    EXPECT_EQ(j["error"], "not a TF2 installation: " + (drives_ / "nowhere/tf/gameinfo.txt").string() + " is missing");
}

TEST_F(DetectTest, DetectionReplyHasItsMembersInOrder) {
    json found = game_detection_to_json(detect_game_blocking(std::nullopt, env()));
    std::vector<std::string> keys;
    for (const auto& [k, _] : found.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"steamRoots", "libraries", "candidates", "install", "error", "platform"}));
    // The library without the game heads the written list, yet the first entry in the reply is one
    // that has it. Comparing dumped text makes member order count.
    EXPECT_EQ(found["libraries"][0].dump(), json({{"path", broken_.native()}, {"hasTf2", true}}).dump());
    const fs::path game = test::default_game_dir(good_);
    EXPECT_EQ(found["install"].dump(), json({{"gameDir", game.native()},
                                             {"tfDir", (game / "tf").native()},
                                             {"customDir", (game / "tf/custom").native()},
                                             {"patchVersion", "42"},
                                             {"source", "auto"}})
                                           .dump());
    EXPECT_EQ(found["error"], nullptr);
    EXPECT_EQ(found["platform"], "linux");

    // With no HOME at all, the lists are empty arrays rather than null, and the reply still
    // carries each member.
    json nothing = game_detection_to_json(detect_game_blocking(std::nullopt, fixed_environment({})));
    EXPECT_EQ(nothing.dump(), R"({"steamRoots":[],"libraries":[],"candidates":[],"install":null,)"
                              R"("error":"Team Fortress 2 installation not found — set the path in Settings",)"
                              R"("platform":"linux"})");
}

}  // namespace
}  // namespace orvex
