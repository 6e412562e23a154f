// The developer tool installs a pack over the test CDN: its --cacert and
// --connect-to options reach the download client.

#include <gtest/gtest.h>

#include "install_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

TEST(InstallInvokeTest, TheToolInstallsAPackThroughItsTransportOptions) {
    test::InstallCore c;
    const test::PackSpec pack = c.publish(test::sample_pack());
    // The tool's own HOME, whose settings name the fake service and the TF2 tree.
    test::TempDir home;
    const fs::path game = home / "games/Team Fortress 2";
    test::write_file(game / "tf/gameinfo.txt", "\"GameInfo\"\n{\n\tgame\t\"Team Fortress 2\"\n}\n");
    fs::create_directories(game / "tf/custom");
    json settings = json::object();
    settings["siteUrl"] = c.service.origin();
    settings["tf2Path"] = game.string();
    test::write_file(home / ".config/tf.orvex.desktop/settings.json", settings.dump());

    std::vector<std::string> options = {"--cacert", c.cdn.ca_file().string()};
    for (const auto& entry : c.cdn.connect_to()) {
        options.push_back("--connect-to");
        options.push_back(entry);
    }
    std::vector<std::string> args = options;
    args.push_back("install_content_pack");
    args.push_back(R"({"key":"maps"})");
    auto r = test::run_invoke(home.path(), args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto lines = test::split_lines(r.out);
    ASSERT_FALSE(lines.empty());
    json reply = json::parse(lines.back());
    EXPECT_EQ(reply["ok"], true) << lines.back();
    EXPECT_EQ(reply["value"]["downloadedFiles"], 5);
    EXPECT_EQ(test::folder_files(game / "tf/custom/orvex-maps"), test::pack_files(pack));
    // The progress records print as events, the last one the final record.
    json last_event;
    for (const auto& line : lines) {
        json j = json::parse(line);
        if (j.contains("event")) last_event = j;
    }
    EXPECT_EQ(last_event["event"], "content://progress");
    EXPECT_EQ(last_event["payload"]["phase"], "done");
}

}  // namespace
}  // namespace orvex
