// Settings changed through the command the page calls: patches and their rules, and
// failures that change nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "compose/settings_commands.hpp"
#include "core/site_origin.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::TestCore;
using json = nlohmann::ordered_json;

// A minimal TF2 folder that passes the probe.
std::filesystem::path make_tf2(const std::filesystem::path& root) {
    // The probe asks for tf/gameinfo.txt under the root, so this one file is enough.
    test::write_file(root / "tf" / "gameinfo.txt", "\"GameInfo\" { game \"Team Fortress 2\" }");
    return root;
}

// One patch shows several rules at once: launch options are trimmed, a concurrency of 0 is raised
// to 1, the siteUrl given is not taken over, and the favorites key does not make the patch fail.
TEST(UpdateSettingsTest, PatchesApplyTheirRules) {
    TestCore core;
    auto tf2 = make_tf2(core.home() / "games" / "tf2");
    auto r = core.call("update_settings", {{"patch", {{"tf2Path", tf2.string()},
                                                      {"launchOptions", "  -novid -windowed  "},
                                                      {"concurrency", 0},
                                                      {"autoUpdateContent", false},
                                                      {"siteUrl", "https://evil.example"},
                                                      {"favorites", json::array()}}}});
    ASSERT_TRUE(r.ok) << r.payload;
    auto v = TestCore::payload(r);
    EXPECT_EQ(v["tf2Path"], tf2.string());
    EXPECT_EQ(v["launchOptions"], "-novid -windowed");
    EXPECT_EQ(v["concurrency"], 1);
    EXPECT_EQ(v["autoUpdateContent"], false);
    EXPECT_EQ(v["siteUrl"], default_site_url());
    // The reply is the compact form with the file's key order.
    EXPECT_EQ(r.payload.rfind("{\"tf2Path\":", 0), 0u);

    // 17 is lowered to 16, so with the 0 above the accepted range is 1 to 16. An explicit null
    // clears tf2Path.
    r = core.call("update_settings", {{"patch", {{"concurrency", 17}, {"tf2Path", nullptr}}}});
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(TestCore::payload(r)["concurrency"], 16);
    EXPECT_TRUE(TestCore::payload(r)["tf2Path"].is_null());
    EXPECT_EQ(TestCore::payload(core.call("get_settings")), TestCore::payload(r));
}

TEST(UpdateSettingsTest, FailuresChangeNeitherMemoryNorFile) {
    TestCore core;
    auto settings_path = core.app().state->settings_path;
    // Saves a known value first, so that there is a file and a memory state to compare with after
    // each refusal.
    ASSERT_TRUE(core.call("update_settings", {{"patch", {{"launchOptions", "-a"}}}}).ok);
    const std::string saved = test::read_text(settings_path);

    struct Case {
        json patch;
        // True where the patch cannot be decoded: the reply is then a plain string naming the
        // command. False where a rule refuses a decoded value: the reply is an object whose
        // message is compared.
        bool plain_text_rejection;
        const char* message;
    };
    // A concurrency of 0 or 17 is clamped, but 256, -1 and the string "4" fail at decoding, before
    // the clamp can apply.
    const std::vector<Case> cases = {
        {{{"tf2Path", ""}}, false, "not a TF2 installation: tf/gameinfo.txt is missing"},
        {{{"launchOptions", std::string(513, 'x')}}, false, "invalid input: launch options are too long"},
        {{{"launchOptions", "-a\n-b"}}, false, "invalid input: launch options contain control characters"},
        {{{"concurrency", "4"}}, true, nullptr},
        {{{"concurrency", 256}}, true, nullptr},
        {{{"concurrency", -1}}, true, nullptr},
        {{{"tf2Path", 5}}, true, nullptr},
        {{{"closeToTray", "yes"}}, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch.dump());
        auto r = core.call("update_settings", {{"patch", c.patch}});
        ASSERT_FALSE(r.ok);
        auto payload = TestCore::payload(r);
        if (c.plain_text_rejection) {
            ASSERT_TRUE(payload.is_string());
            EXPECT_NE(payload.get<std::string>().find("update_settings"), std::string::npos);
        } else {
            EXPECT_EQ(payload["message"], c.message);
        }
        // Checked after each row, so a refused patch that leaked into the file or into memory is
        // caught at that row.
        EXPECT_EQ(test::read_text(settings_path), saved);
        EXPECT_EQ(TestCore::payload(core.call("get_settings"))["launchOptions"], "-a");
    }
    EXPECT_FALSE(core.call("update_settings", json::object()).ok);  // "patch" is required
}

TEST(UpdateSettingsTest, FailedSaveKeepsTheOldFileAndMemory) {
    TestCore core;
    auto path = core.app().state->settings_path;
    ASSERT_TRUE(core.call("update_settings", {{"patch", json::object()}}).ok);  // an empty patch still writes
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::string before = test::read_text(path);
    // The rename cannot replace a non-empty folder standing at the file's place.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path / "blocker");
    auto r = core.call("update_settings", {{"patch", {{"closeToTray", false}}}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(TestCore::payload(r)["code"], "IO");
    // The leftover temporary file shows the order of a save: the new text is written beside the
    // settings file, and only then renamed over it.
    EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "settings.json.tmp"));
    // closeToTray still reads true: memory takes the patch only once the save has succeeded.
    EXPECT_EQ(TestCore::payload(core.call("get_settings"))["closeToTray"], true);
}

}  // namespace
}  // namespace orvex
