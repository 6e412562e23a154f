/*
 * Drives the commands that enable, disable, delete and open custom entries through a test core,
 * against a real TF2 tree in its home. The core's file system layer records calls and waits, and a
 * `before` hook can make a chosen call fail with a given errno, which stands in for busy files and
 * failing disks. Tests then compare replies, the tree on disk, the log, the recorded waits and the
 * operation keys still held. The tests share one starting layout, whose colliding and undecodable
 * names are what several refusals depend on.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include "core/operations.hpp"
#include "custom/custom_fixture.hpp"
#include "custom/entry_operations.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::FsCall;
using test::FsOp;
using test::tree_snapshot;
using test::write_file;
using json = nlohmann::ordered_json;

// For the enable command `enabled` is the wanted state, so the entry is looked for on the other
// side. For delete and open it tells where the entry is now.
json args(std::string_view name, bool enabled) { return json{{"name", name}, {"enabled", enabled}}; }

// `core` refers into `tf2`, so it has to be declared after it.
class EntryOperationsTest : public ::testing::Test {
protected:
    test::Tf2Fixture tf2;
    test::TestCore& core = tf2.core;

    void SetUp() override {
        write_file(tf2.custom / "hud/resource/ui/a.res", "a");
        // Has the same name as a part of the disabled VPK below, so enabling that VPK meets a
        // taken name until a test removes this file.
        write_file(tf2.custom / "pak01_001.vpk", "taken");
        write_file(tf2.custom / "con", "device-named");
        // This name and the next differ on disk but decode to the same text, so a request carrying
        // that text cannot tell which file is meant.
        write_file(tf2.custom / "bad\xFFname", "one");
        write_file(tf2.custom / "bad\xFEname", "two");
        write_file(tf2.custom / (std::string(250, 'n') + "\xFE\xFE"), "long");
        write_file(tf2.disabled / "pak01_dir.vpk", test::vpk_with_paths({"materials/a.vmt"}));
        write_file(tf2.disabled / "pak01_000.vpk", "0");
        write_file(tf2.disabled / "pak01_001.vpk", "1");
        write_file(tf2.disabled / "old/readme.txt", "r");
    }

    // Returns the error's code and message. Argument errors arrive as a bare JSON string without a
    // code; for them the code is empty and the message is the dumped JSON, quotation marks
    // included.
    std::pair<std::string, std::string> failure(const std::string& command, const json& a) {
        auto reply = core.call(command, a);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_FALSE(reply.ok) << command << " " << a.dump();
        auto j = test::TestCore::payload(reply);
        if (!j.is_object()) return {"", j.dump()};
        return {j["code"].get<std::string>(), j["message"].get<std::string>()};
    }
};

TEST_F(EntryOperationsTest, RefusalsLeaveTheDiskUnchanged) {
    // An errno returned here makes the call fail with it; an empty optional lets it go through.
    core.fs().before = [](const FsCall& c) -> std::optional<int> {
        // Refuses a file deep inside `hud`. The expected message still names the entry's own path,
        // not the file's.
        if (c.op == FsOp::Unlink && c.path.filename() == "a.res") return EBUSY;
        if (c.op == FsOp::Unlink && c.path.filename() == "pak01_000.vpk") return EIO;
        return std::nullopt;
    };
    // What the listing shows for the long name: 250 + 6 = 256 bytes, although the file's real name
    // has 252. Sent back as a request, it is refused as unsafe.
    const std::string long_text = std::string(250, 'n') + "\xEF\xBF\xBD\xEF\xBF\xBD";
    const std::string hud_path = (tf2.custom / "hud").string();
    struct Case {
        const char* command;
        json arguments;
        std::string code;
        std::string message;
    };
    // `hud` with `true` is not found because it is already enabled and the search goes to the
    // disabled folder; `old` with `false` is the reverse. `HUD` fails since names match by exact
    // case. The VPK is refused over one of its parts, and the message names that part. The doubled
    // `bad` name matches two files and so counts as not found. In the last row the empty message
    // means that the text is not compared.
    const Case cases[] = {
        {"set_custom_entry_enabled", args("hud", true), "NOT_FOUND", "not found: hud"},
        {"set_custom_entry_enabled", args("old", false), "NOT_FOUND", "not found: old"},
        {"set_custom_entry_enabled", args("HUD", false), "NOT_FOUND", "not found: HUD"},
        {"set_custom_entry_enabled", args("..", false), "UNSAFE_PATH", "unsafe path rejected: .."},
        {"set_custom_entry_enabled", args("hud/resource", false), "UNSAFE_PATH", "unsafe path rejected: hud/resource"},
        {"set_custom_entry_enabled", args("con", false), "UNSAFE_PATH", "unsafe path rejected: con"},
        {"set_custom_entry_enabled", args(long_text, false), "UNSAFE_PATH", "unsafe path rejected: " + long_text},
        {"set_custom_entry_enabled", args("bad\xEF\xBF\xBDname", false), "NOT_FOUND", "not found: bad\xEF\xBF\xBDname"},
        {"set_custom_entry_enabled", args("pak01_dir.vpk", true), "ALREADY_EXISTS", "already exists: pak01_001.vpk"},
        {"delete_custom_entry", args("hud", true), "IN_USE",
         hud_path + " is in use by another program \xE2\x80\x94 close TF2 and try again (Device or resource busy)"},
        {"delete_custom_entry", args("con", true), "UNSAFE_PATH", "unsafe path rejected: con"},
        {"delete_custom_entry", args("bad\xEF\xBF\xBDname", true), "NOT_FOUND", "not found: bad\xEF\xBF\xBDname"},
        {"delete_custom_entry", args("old", true), "NOT_FOUND", "not found: old"},
        {"delete_custom_entry", args("", false), "UNSAFE_PATH", "unsafe path rejected: "},
        {"set_custom_entry_enabled", json{{"name", "hud"}}, "",
         "\"command set_custom_entry_enabled: missing required argument `enabled`\""},
        {"delete_custom_entry", json{{"name", 5}, {"enabled", true}}, "", ""},
    };
    // Taken once for all cases: they share one tree, so a case that changed it would also spoil
    // those after it.
    const auto before = tree_snapshot(tf2.tf);
    for (const auto& c : cases) {
        auto [code, message] = failure(c.command, c.arguments);
        EXPECT_EQ(code, c.code) << c.command << " " << c.arguments.dump();
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.command << " " << c.arguments.dump();
        }
        EXPECT_EQ(tree_snapshot(tf2.tf), before) << c.command << " " << c.arguments.dump();
    }
    // A VPK whose later part cannot be removed keeps the rest of that part's failure.
    auto [code, message] = failure("delete_custom_entry", args("pak01_dir.vpk", false));
    EXPECT_EQ(code, "IO");
    // The message names the part that failed, not the VPK that was asked for.
    EXPECT_EQ(message, "cannot delete " + (tf2.disabled / "pak01_000.vpk").string() + ": Input/output error");
    EXPECT_FALSE(fs::exists(tf2.disabled / "pak01_dir.vpk"));  // removed before the failure, stays removed
    // Neither the busy nor the failing removal led to a wait, so deletes are not retried the way
    // moves are.
    EXPECT_TRUE(core.fs().sleeps().empty());
    // A refused change must also give its key back, or later changes to that entry would be
    // answered with BUSY.
    EXPECT_TRUE(running_operation_keys(*core.app().state).empty());
}

TEST_F(EntryOperationsTest, VpkPartsMoveTogetherAndFoldersNamedLikePartsStay) {
    // Clears the taken name from the common layout; with it in place the enable below is refused.
    fs::remove(tf2.custom / "pak01_001.vpk");
    write_file(tf2.disabled / "PAK01_002.VPK", "2");
    write_file(tf2.disabled / "pak01_003.vpk/inside.txt", "a folder, not a part");
    auto reply = core.call("set_custom_entry_enabled", args("pak01_dir.vpk", true));
    ASSERT_TRUE(reply.ok) << reply.payload;
    // Success without a value is the JSON text `null`.
    EXPECT_EQ(reply.payload, "null");
    for (const char* moved : {"pak01_dir.vpk", "pak01_000.vpk", "pak01_001.vpk", "PAK01_002.VPK"}) {
        EXPECT_TRUE(fs::exists(tf2.custom / moved)) << moved;
        EXPECT_FALSE(fs::exists(tf2.disabled / moved)) << moved;
    }
    EXPECT_TRUE(fs::exists(tf2.disabled / "pak01_003.vpk/inside.txt"));
    // The directory file goes first, every move without replacing anything.
    std::vector<FsCall> moves;
    for (const auto& c : core.fs().calls())
        if (c.op == FsOp::Rename || c.op == FsOp::RenameNoReplace) moves.push_back(c);
    // The directory file and three parts. A fifth move would mean that the folder `pak01_003.vpk`
    // had been taken for a part.
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(moves[0].path.filename(), "pak01_dir.vpk");
    // A plain rename on Linux silently replaces an existing file, so a move that used it could
    // destroy one in the destination.
    for (const auto& m : moves) EXPECT_EQ(m.op, FsOp::RenameNoReplace);

    // Now `true`, since the VPK has just moved to the enabled side. Its parts must go with it,
    // including the one in upper case.
    reply = core.call("delete_custom_entry", args("pak01_dir.vpk", true));
    ASSERT_TRUE(reply.ok) << reply.payload;
    EXPECT_FALSE(fs::exists(tf2.custom / "pak01_dir.vpk"));
    EXPECT_FALSE(fs::exists(tf2.custom / "PAK01_002.VPK"));
    EXPECT_TRUE(fs::exists(tf2.disabled / "pak01_003.vpk"));
    auto lines = core.log_lines();
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("[orvex_desktop_lib::custom][INFO] custom: pak01_dir.vpk enabled"));
    EXPECT_TRUE(logged("[orvex_desktop_lib::custom][INFO] custom: deleted pak01_dir.vpk"));
}

TEST_F(EntryOperationsTest, DisablingCreatesTheFolderAndNamesThatAreNotTextStillMatchOnce) {
    // Without the folder, the first disable has to create it before it can move anything.
    fs::remove_all(tf2.disabled);
    write_file(tf2.custom / "solo\xFF", "raw bytes");
    // Just one file decodes to this text, so it is accepted, unlike the doubled `bad` name of the
    // common layout.
    auto reply = core.call("set_custom_entry_enabled", args("solo\xEF\xBF\xBD", false));
    ASSERT_TRUE(reply.ok) << reply.payload;
    // The file arrives under its raw byte name; the replacement character serves for matching and
    // display, not as the new name.
    EXPECT_EQ(test::read_text(tf2.disabled / "solo\xFF"), "raw bytes");
    reply = core.call("set_custom_entry_enabled", args("hud", false));
    ASSERT_TRUE(reply.ok) << reply.payload;
    EXPECT_TRUE(fs::exists(tf2.disabled / "hud/resource/ui/a.res"));
    EXPECT_NE(core.log_lines().back().find("custom: hud disabled"), std::string::npos);

    // Enabling with no custom_disabled at all finds nothing.
    fs::remove_all(tf2.disabled);
    // `hud` was disabled above and then removed along with the folder. A missing folder is
    // reported as a missing entry, not as an I/O error.
    auto [code, message] = failure("set_custom_entry_enabled", args("hud", true));
    EXPECT_EQ(code, "NOT_FOUND");
}

TEST_F(EntryOperationsTest, MovesRetryWhileInUseWithVirtualWaits) {
    int refusals = 0;
    core.fs().before = [&](const FsCall& c) -> std::optional<int> {
        // Refuses the first two attempts, so the third succeeds after waits of 100 and 250 ms. The
        // waits are recorded and not slept through.
        if (c.op == FsOp::RenameNoReplace && refusals < 2) {
            ++refusals;
            return EBUSY;
        }
        return std::nullopt;
    };
    auto reply = core.call("set_custom_entry_enabled", args("hud", false));
    ASSERT_TRUE(reply.ok) << reply.payload;
    EXPECT_EQ(core.fs().sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100),
                                                                          std::chrono::milliseconds(250)}));

    // Always busy: seven attempts, six waits, then IN_USE and nothing moved.
    core.fs().before = [](const FsCall& c) -> std::optional<int> {
        return c.op == FsOp::RenameNoReplace ? std::optional(EBUSY) : std::nullopt;
    };
    const auto before = tree_snapshot(tf2.tf);
    // The first half left `hud` disabled, so this attempt goes the other way.
    auto [code, message] = failure("set_custom_entry_enabled", args("hud", true));
    EXPECT_EQ(code, "IN_USE");
    EXPECT_TRUE(message.starts_with((tf2.disabled / "hud").string() + " is in use by another program")) << message;
    auto sleeps = core.fs().sleeps();
    // The record is never cleared: 2 waits from the first half plus 6 from here. The comparison
    // below therefore skips the first two.
    ASSERT_EQ(sleeps.size(), 8u);
    EXPECT_EQ(std::vector(sleeps.begin() + 2, sleeps.end()),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100), std::chrono::milliseconds(250),
                                                      std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                                                      std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)}));
    EXPECT_EQ(tree_snapshot(tf2.tf), before);

    // Any other failure stops at once.
    core.fs().before = [](const FsCall& c) -> std::optional<int> {
        // EXDEV means that the two sides lie on different file systems. Waiting would not help, so
        // the count of waits stays at 8.
        return c.op == FsOp::RenameNoReplace ? std::optional(EXDEV) : std::nullopt;
    };
    std::tie(code, message) = failure("set_custom_entry_enabled", args("hud", true));
    EXPECT_EQ(code, "IO");
    EXPECT_EQ(message, "cannot move " + (tf2.disabled / "hud").string() + ": Invalid cross-device link");
    EXPECT_EQ(core.fs().sleeps().size(), 8u);

    // The destination folder cannot be made.
    fs::remove_all(tf2.disabled);
    core.fs().before = [](const FsCall& c) -> std::optional<int> {
        return c.op == FsOp::Mkdir ? std::optional(EACCES) : std::nullopt;
    };
    write_file(tf2.custom / "other.txt", "x");
    std::tie(code, message) = failure("set_custom_entry_enabled", args("other.txt", false));
    EXPECT_EQ(code, "IO");
    EXPECT_EQ(message, "I/O error: Permission denied");
    EXPECT_TRUE(fs::exists(tf2.custom / "other.txt"));
}

TEST_F(EntryOperationsTest, ChangesAreBusyWhileTheirKeyIsHeld) {
    auto& state = *core.app().state;
    {
        // The guard holds the key until its block ends. The key is in lower case, and a request
        // for `HUD` still hits it, so changes differing only in case block each other. The answer
        // is BUSY although no entry has that exact name, so the key is checked before the entry is
        // looked up.
        auto held = begin_operation(state, "custom:entry:hud");
        ASSERT_TRUE(held);
        for (const char* command : {"set_custom_entry_enabled", "delete_custom_entry"}) {
            auto [code, message] = failure(command, args("HUD", false));
            EXPECT_EQ(code, "BUSY");
            EXPECT_EQ(message, "a change to hud is already in progress");
        }
        // Other entries are not held up.
        EXPECT_TRUE(core.call("set_custom_entry_enabled", args("old", true)).ok);
    }
    {
        // One key for the whole folder: while it is held, a change to an entry is refused even
        // though that entry's own key is free.
        auto held = begin_operation(state, "custom:backup");
        ASSERT_TRUE(held);
        auto [code, message] = failure("delete_custom_entry", args("hud", true));
        EXPECT_EQ(code, "BUSY");
        EXPECT_EQ(message, "a backup or restore is already in progress");
        // Opening registers nothing.
        EXPECT_TRUE(core.call("open_custom_folder", json{{"name", "hud"}}).ok);
    }
    {
        // The marker file and the name make this entry a pack. The pack's own operations use the
        // key `content:hud`, so moving the folder has to respect that key too.
        write_file(tf2.custom / "ORVEX-HUD/.orvex-pack.json", "{}");
        auto held = begin_operation(state, "content:hud");
        ASSERT_TRUE(held);
        auto [code, message] = failure("set_custom_entry_enabled", args("ORVEX-HUD", false));
        EXPECT_EQ(code, "BUSY");
        EXPECT_EQ(message, "an operation on the hud pack is already in progress");
    }
    // The same delete that was BUSY above now succeeds, which shows that leaving the blocks
    // released the keys.
    EXPECT_TRUE(core.call("delete_custom_entry", args("hud", true)).ok);
    EXPECT_TRUE(running_operation_keys(state).empty());
}

TEST_F(EntryOperationsTest, DeleteRemovesLinksNotTheirTargets) {
    write_file(tf2.core.home() / "outside/keep.txt", "keep");
    // Covers a link that is itself the entry, then a folder link and a file link inside an entry.
    // Following one of the folder links while deleting would remove `keep.txt`.
    fs::create_directory_symlink(tf2.core.home() / "outside", tf2.custom / "linked");
    fs::create_directory_symlink(tf2.core.home() / "outside", tf2.custom / "hud/inner_link");
    fs::create_symlink(tf2.core.home() / "outside/keep.txt", tf2.custom / "hud/file_link");
    write_file(tf2.custom / "hud/deep/er/still.txt", "x");
    write_file(tf2.custom / "readonly.txt", "r");
    // On Linux, removing a file depends on the permissions of its folder and not on its own, so
    // read-only files can be deleted as well.
    fs::permissions(tf2.custom / "readonly.txt", fs::perms::owner_read);
    for (const char* name : {"linked", "hud", "readonly.txt"}) {
        auto reply = core.call("delete_custom_entry", args(name, true));
        ASSERT_TRUE(reply.ok) << name << ": " << reply.payload;
        // Looks at the link itself. A plain `exists` follows links and would also report a
        // leftover link as gone if its target were missing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tf2.custom / name))) << name;
    }
    EXPECT_EQ(test::read_text(tf2.core.home() / "outside/keep.txt"), "keep");
}

TEST_F(EntryOperationsTest, OpenShowsFoldersAndRevealsEntries) {
    // Opening must create a missing folder first, on either side.
    fs::remove_all(tf2.custom);
    fs::remove_all(tf2.disabled);
    ASSERT_TRUE(core.call("open_custom_folder").ok);
    EXPECT_TRUE(fs::is_directory(tf2.custom));
    // A null name means the same as none: the folder itself is opened.
    ASSERT_TRUE(core.call("open_custom_folder", json{{"name", nullptr}, {"enabled", false}}).ok);
    EXPECT_TRUE(fs::is_directory(tf2.disabled));
    // No valid VPK content is needed, because showing an entry goes by its name.
    write_file(tf2.disabled / "pak01_dir.vpk", "x");
    write_file(tf2.disabled / "pak01_000.vpk", "x");
    ASSERT_TRUE(core.call("open_custom_folder", json{{"name", "pak01_dir.vpk"}, {"enabled", false}}).ok);
    // A named entry is revealed in its folder, not opened, and the VPK's part is not revealed
    // separately.
    EXPECT_EQ(core.opener().opened(),
              (std::vector<std::string>{tf2.custom.string(), tf2.disabled.string(),
                                        "reveal:" + (tf2.disabled / "pak01_dir.vpk").string()}));

    auto [code, message] = failure("open_custom_folder", json{{"name", "missing"}, {"enabled", true}});
    EXPECT_EQ(code, "NOT_FOUND");
    std::tie(code, message) = failure("open_custom_folder", json{{"name", "../tf"}});
    EXPECT_EQ(code, "UNSAFE_PATH");
    // Still three: the missing and the unsafe name were refused before the opener was asked.
    EXPECT_EQ(core.opener().opened().size(), 3u);

    core.opener().failure = "no file manager";
    std::tie(code, message) = failure("open_custom_folder", json::object());
    EXPECT_EQ(code, "INVALID");
    EXPECT_EQ(message, "invalid input: no file manager");

    // Cleared so that the next failure can come from the refused mkdir alone. The folder is then
    // removed because an existing one would not need creating.
    core.opener().failure.reset();
    core.fs().before = [](const FsCall& c) -> std::optional<int> {
        return c.op == FsOp::Mkdir ? std::optional(EROFS) : std::nullopt;
    };
    fs::remove_all(tf2.custom);
    std::tie(code, message) = failure("open_custom_folder", json::object());
    EXPECT_EQ(code, "IO");
}

TEST(FindEntryFilesTest, ExactNamesOnly) {
    test::TempDir dir;
    write_file(dir / "Hud/a.txt", "");
    EXPECT_TRUE(find_entry_files(dir.path(), "Hud"));
    // Must fail even though `Hud` exists: on a case-sensitive file system these are two different
    // names.
    EXPECT_EQ(find_entry_files(dir.path(), "hud").error().code(), "NOT_FOUND");
    EXPECT_EQ(find_entry_files(dir / "missing", "Hud").error().code(), "NOT_FOUND");
    // A file in place of the folder gives the same answer as a missing folder, so callers need no
    // separate case for it.
    EXPECT_EQ(find_entry_files(dir / "Hud/a.txt", "x").error().code(), "NOT_FOUND");
}

}  // namespace
}  // namespace orvex
