#include <gtest/gtest.h>

#include <sys/stat.h>

#include "content_fixture.hpp"
#include "platform/folder_ops.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::ContentCore;
using test::FsCall;
using test::FsOp;

struct Uninstall : ContentCore {
    Reply run(std::string key = "maps") { return core.call("uninstall_content_pack", {{"key", key}}); }
    void make_all_four() {
        for (const fs::path& dir : {enabled_dir("maps"), disabled_dir("maps"), staging_dir("maps"), old_dir("maps")})
            test::write_pack(dir, test::sample_pack());
    }
};

TEST(UninstallTest, RemovesAllFourFoldersAndNothingOutside) {
    Uninstall u;
    u.make_all_four();
    // The player's links inside the pack point at things that must stay.
    const fs::path outside = u.core.home() / "outside";
    test::write_file(outside / "keep.txt", "mine");
    fs::create_directory_symlink(outside, u.enabled_dir("maps") / "maps/linked-folder");
    fs::create_symlink(outside / "keep.txt", u.enabled_dir("maps") / "linked-file.txt");
    ASSERT_EQ(::mkfifo((u.enabled_dir("maps") / "pipe").c_str(), 0644), 0);
    test::write_pack(u.enabled_dir("hud"), test::sample_pack("hud"));

    auto r = u.run();
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(r.payload, "null");
    for (const fs::path& dir : {u.enabled_dir("maps"), u.disabled_dir("maps"), u.staging_dir("maps"), u.old_dir("maps")})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;
    EXPECT_EQ(test::read_text(outside / "keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(u.enabled_dir("hud") / "readme.txt"));
    EXPECT_EQ(u.log_lines_with("content maps: uninstalled").size(), 1u);
    EXPECT_TRUE(u.progress().empty());
}

TEST(UninstallTest, NeverInstalledIsSuccess) {
    Uninstall u;
    auto r = u.run();
    EXPECT_EQ(r.payload, "null");
    EXPECT_EQ(u.log_lines_with("content maps: uninstalled").size(), 1u);
}

TEST(UninstallTest, APackFolderThatIsALinkLosesOnlyTheLink) {
    Uninstall u;
    const fs::path outside = u.core.home() / "outside/orvex-maps";
    test::write_pack(outside, test::sample_pack());
    fs::create_directory_symlink(outside, u.enabled_dir("maps"));
    ASSERT_EQ(u.run().payload, "null");
    EXPECT_FALSE(fs::exists(fs::symlink_status(u.enabled_dir("maps"))));
    EXPECT_TRUE(fs::exists(outside / ".orvex-pack.json"));
}

// "orvex_staging" made a link to a folder of the player's that holds folders of the
// same names: what is seen through the link is not the program's and stays.
TEST(UninstallTest, AStagingFolderThatIsALinkLeadsNowhere) {
    Uninstall u;
    const fs::path staging_root = u.staging_dir("maps").parent_path().parent_path();
    const fs::path outside = u.core.home() / "Documents";
    test::write_pack(outside / "packs/maps", test::sample_pack());
    test::write_pack(outside / "packs/maps.old", test::sample_pack());
    fs::remove_all(staging_root);
    fs::create_directory_symlink(outside, staging_root);
    test::write_pack(u.enabled_dir("maps"), test::sample_pack());

    ASSERT_EQ(u.run().payload, "null");
    EXPECT_FALSE(fs::exists(u.enabled_dir("maps")));
    EXPECT_TRUE(fs::exists(outside / "packs/maps/.orvex-pack.json"));
    EXPECT_TRUE(fs::exists(outside / "packs/maps.old/.orvex-pack.json"));
    EXPECT_TRUE(fs::is_symlink(staging_root));
}

TEST(UninstallTest, TheFirstFolderThatCannotGoStopsTheRest) {
    struct Case {
        std::string name;
        std::function<void(Uninstall&)> setup;
        std::string code;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"a file held open in the enabled folder",
         [](Uninstall& u) {
             const fs::path held = u.enabled_dir("maps") / "maps/pl_orvex.bsp";
             u.core.fs().before = [held](const FsCall& c) -> std::optional<int> {
                 return c.op == FsOp::Unlink && c.path == held ? std::optional<int>(EBUSY) : std::nullopt;
             };
         },
         "IN_USE", ""},
        {"a read-only volume",
         [](Uninstall& u) {
             u.core.fs().before = [](const FsCall& c) -> std::optional<int> {
                 return c.op == FsOp::Rmdir ? std::optional<int>(EROFS) : std::nullopt;
             };
         },
         "IO", "cannot remove "},
        {"a player's file with the pack folder's name",
         [](Uninstall& u) {
             fs::remove_all(u.enabled_dir("maps"));
             test::write_file(u.enabled_dir("maps"), "not a folder");
         },
         "IO", "cannot remove "},
    };
    for (const Case& c : cases) {
        Uninstall u;
        u.make_all_four();
        c.setup(u);
        auto r = u.run();
        ASSERT_FALSE(r.ok) << c.name;
        json error = json::parse(r.payload);
        EXPECT_EQ(error["code"], c.code) << c.name;
        // Named by the enabled folder, which stays (in part); the later folders are untouched.
        EXPECT_NE(error["message"].get<std::string>().find(u.enabled_dir("maps").string()), std::string::npos) << c.name;
        EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << c.name;
        EXPECT_TRUE(fs::exists(u.enabled_dir("maps"))) << c.name;
        for (const fs::path& dir : {u.disabled_dir("maps"), u.staging_dir("maps"), u.old_dir("maps")})
            EXPECT_TRUE(fs::exists(dir / ".orvex-pack.json")) << c.name << " " << dir;
        EXPECT_TRUE(u.log_lines_with("uninstalled").empty()) << c.name;
        EXPECT_TRUE(running_operation_keys(*u.core.app().state).empty()) << c.name;
    }
}

TEST(UninstallTest, BusyInvalidAndCancelled) {
    Uninstall u;
    u.make_all_four();
    auto guard = begin_operation(*u.core.app().state, "content:maps");
    ASSERT_TRUE(guard);
    auto r = u.run();
    EXPECT_EQ(json::parse(r.payload)["code"], "BUSY");
    EXPECT_TRUE(fs::exists(u.enabled_dir("maps") / ".orvex-pack.json"));
    EXPECT_EQ(json::parse(u.run("Maps").payload)["message"], "invalid input: invalid pack key");

    // A cancel request is not an uninstall's concern.
    guard->token().cancel();
    { auto released = std::move(*guard); }
    EXPECT_EQ(u.run().payload, "null");
    EXPECT_FALSE(fs::exists(u.enabled_dir("maps")));
}

TEST(SeamRemoveTreeTest, MissingLinkFileAndFolder) {
    test::TempDir dir;
    test::FaultFileSystem fs;
    EXPECT_TRUE(remove_tree(fs, dir / "missing"));
    test::write_file(dir / "file", "x");
    auto refused = remove_tree(fs, dir / "file");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cannot remove " + (dir / "file").string() + ": Not a directory");
    EXPECT_TRUE(fs::exists(dir / "file"));
    fs::create_symlink(dir / "file", dir / "link");
    EXPECT_TRUE(remove_tree(fs, dir / "link"));
    EXPECT_TRUE(fs::exists(dir / "file"));
    // Deep enough that recursion would be a risk; one folder open at a time.
    fs::path deep = dir / "tree";
    for (int i = 0; i < 200; ++i) deep /= "d";
    test::write_file(deep / "f", "x");
    EXPECT_TRUE(remove_tree(fs, dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

}  // namespace
}  // namespace orvex
