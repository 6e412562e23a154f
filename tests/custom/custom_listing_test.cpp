/*
 * Pins down how a scan of the custom folder and its disabled sibling turns loose files, folders
 * and VPKs into one listing with sizes, types, conflicts and times. The fixture tests write real
 * files under a temporary directory, scan, and look entries up by displayed name. They may then
 * change the disk and scan again, as nothing carries over from the earlier listing. Classification
 * is also tested directly on path lists without touching the disk. The last test sends the listing
 * command through a test core, to fix the reply's JSON shape and key order.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/log.hpp"
#include "custom/custom_fixture.hpp"
#include "custom/custom_listing.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::vpk_with_paths;
using test::write_file;

// The members build on one another, so their order matters: `install` takes its paths from `dir`,
// and `custom` and `disabled` take theirs from `install`. None of the folders exists at the start;
// a test gets the ones it writes into.
class ListingTest : public ::testing::Test {
protected:
    test::TempDir dir;
    Tf2Install install{dir / "game", dir / "game/tf", dir / "game/tf/custom", std::nullopt, "manual"};
    fs::path custom = install.customDir;
    // Spelled out here independently of the scan, so that comparing it with the listing's
    // `disabledDir` checks the name the scan chose.
    fs::path disabled = install.tfDir / "custom_disabled";

    CustomListing scan() { return scan_custom_folders(install, Logger::discard()); }

    // Returns a reference into `l`, so the listing must outlive it; passing a temporary would
    // leave it dangling. An unknown name fails the test but still yields an empty entry, so the
    // remaining expectations run instead of crashing.
    static const CustomEntry& entry(const CustomListing& l, std::string_view name) {
        for (const auto& e : l.entries)
            if (e.name == name) return e;
        ADD_FAILURE() << "no entry " << name;
        // Static, because the reference handed back must stay valid after this function returns.
        static const CustomEntry none;
        return none;
    }
    // Keeps the listing's own order, so comparing the result with a literal list checks the
    // sorting as well as the contents.
    static std::vector<std::string> names(const CustomListing& l) {
        std::vector<std::string> out;
        for (const auto& e : l.entries) out.push_back(e.name);
        return out;
    }
};

TEST_F(ListingTest, MissingFoldersGiveAnEmptyListing) {
    // Neither folder exists yet. That counts as an empty listing, not an error, and the path of
    // the disabled folder is still filled in.
    CustomListing l = scan();
    EXPECT_TRUE(l.entries.empty());
    EXPECT_EQ(l.conflictCount, 0u);
    EXPECT_EQ(l.totalSize, 0u);
    EXPECT_EQ(l.disabledDir, disabled);

    write_file(custom / "readme.txt", "hello");
    l = scan();
    // Must be an ASSERT: with no entry, the indexing below would read past the end of the vector.
    ASSERT_EQ(l.entries.size(), 1u);
    const CustomEntry& e = l.entries[0];
    EXPECT_EQ(e.kind, EntryKind::File);
    EXPECT_TRUE(e.enabled);
    EXPECT_EQ(e.fileCount, 1u);
    EXPECT_EQ(e.size, 5u);
    EXPECT_EQ(e.contentType, ContentType::Other);
    EXPECT_TRUE(e.chunks.empty());
    EXPECT_EQ(l.totalSize, 5u);
}

TEST_F(ListingTest, VpkPartsAreGroupedUnderTheirDirectoryFile) {
    // The text after `pak01_` decides what is a part. `000` and `001` qualify, even in upper case.
    // Four digits, a letter among the digits, or a folder of that name do not, so those three stay
    // entries of their own.
    write_file(custom / "pak01_dir.vpk", vpk_with_paths({"materials/a.vmt"}));
    write_file(custom / "pak01_000.vpk", "1234");
    write_file(custom / "PAK01_001.VPK", "12345");
    // There is no `pak02_dir.vpk` to belong to, so this part must show up as an entry instead of
    // vanishing.
    write_file(custom / "pak02_000.vpk", "lonely part");
    write_file(custom / "pak01_0000.vpk", "x");
    write_file(custom / "pak01_00a.vpk", "x");
    write_file(custom / "pak01_002.vpk/materials/b.vmt", "folder named like a part");
    CustomListing l = scan();
    // The two grouped parts are absent from the names. The rest differ first at the ninth
    // character or earlier: `0`, `2`, `a`, then `d` of `dir`.
    EXPECT_EQ(names(l), (std::vector<std::string>{"pak01_0000.vpk", "pak01_002.vpk", "pak01_00a.vpk", "pak01_dir.vpk",
                                                  "pak02_000.vpk"}));
    const CustomEntry& dir_file = entry(l, "pak01_dir.vpk");
    EXPECT_EQ(dir_file.kind, EntryKind::Vpk);
    // Matching ignores case, but the parts keep their spelling on disk, which is needed to find
    // the files again on a case-sensitive file system.
    EXPECT_EQ(dir_file.chunks, (std::vector<std::string>{"pak01_000.vpk", "PAK01_001.VPK"}));
    // The parts hold 4 and 5 bytes, so the entry weighs 9 bytes more than its directory file.
    EXPECT_EQ(dir_file.size, fs::file_size(custom / "pak01_dir.vpk") + 9);
    // Counts the paths listed inside the VPK, not the three files that make it up on disk.
    EXPECT_EQ(dir_file.fileCount, 1u);
    EXPECT_EQ(dir_file.contentType, ContentType::Skin);
    EXPECT_EQ(entry(l, "pak01_002.vpk").kind, EntryKind::Folder);
    const CustomEntry& lonely = entry(l, "pak02_000.vpk");
    // The kind follows from the file name alone. The content is no directory, so there are no
    // paths to count or classify.
    EXPECT_EQ(lonely.kind, EntryKind::Vpk);
    EXPECT_EQ(lonely.fileCount, 0u);
    EXPECT_EQ(lonely.contentType, ContentType::Other);
    EXPECT_TRUE(lonely.chunks.empty());

    // Parts belong to a directory file of their own folder only.
    write_file(disabled / "pak01_003.vpk", "x");
    l = scan();
    EXPECT_EQ(entry(l, "pak01_003.vpk").enabled, false);
}

TEST_F(ListingTest, ConflictsBetweenEnabledEntries) {
    write_file(custom / "A/materials/x.vmt", "a");
    write_file(custom / "A/autoexec.cfg", "a");
    // Differs from A's path in case alone and still collides with it, because paths are compared
    // in lower case.
    write_file(custom / "B/Materials/X.vmt", "b");
    write_file(custom / "B/readme.txt", "b");
    write_file(custom / "B/autoexec.cfg", "b");
    write_file(custom / "MyHud/Resource/UI/HudDamageAccount.res", "h");
    // Lists `materials/a.vmt` twice. Both count as files, giving 4, but an entry cannot conflict
    // with itself.
    write_file(custom / "pak01_dir.vpk", vpk_with_paths({"resource/ui/huddamageaccount.res", "materials/a.vmt",
                                                         "materials/a.vmt", "top.txt"}));
    CustomListing l = scan();
    // Two shared paths count: the material of A and B, and the HUD file found in both a folder and
    // a VPK. The `autoexec.cfg` at the top of both A and B is not reported.
    ASSERT_EQ(l.conflictCount, 2u);
    ASSERT_EQ(l.conflicts.size(), 2u);
    EXPECT_EQ(l.conflicts[0].path, "materials/x.vmt");
    EXPECT_EQ(l.conflicts[0].entries, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(l.conflicts[1].path, "resource/ui/huddamageaccount.res");
    EXPECT_EQ(l.conflicts[1].entries, (std::vector<std::string>{"MyHud", "pak01_dir.vpk"}));
    EXPECT_EQ(entry(l, "A").conflicts, 1u);
    EXPECT_EQ(entry(l, "B").conflicts, 1u);
    EXPECT_EQ(entry(l, "pak01_dir.vpk").conflicts, 1u);  // not with itself over materials/a.vmt
    EXPECT_EQ(entry(l, "pak01_dir.vpk").fileCount, 4u);

    // A disabled entry competes with nothing.
    fs::create_directories(disabled);
    fs::rename(custom / "B", disabled / "B");
    l = scan();
    // The conflict that remains is the one between MyHud and the VPK; A's went away with B.
    EXPECT_EQ(l.conflictCount, 1u);
    EXPECT_EQ(entry(l, "A").conflicts, 0u);
    EXPECT_EQ(entry(l, "B").conflicts, 0u);
    EXPECT_FALSE(entry(l, "B").enabled);
}

TEST_F(ListingTest, ConflictListIsCutButCountsAreNot) {
    std::vector<std::string> paths;
    // Starting at 10000 keeps the numbers at five digits, so text order equals number order and
    // the names run from m10000 to m11499.
    for (int i = 0; i < 1500; ++i) paths.push_back("materials/m" + std::to_string(10000 + i) + ".vmt");
    write_file(custom / "one_dir.vpk", vpk_with_paths(paths));
    write_file(custom / "two_dir.vpk", vpk_with_paths(paths));
    // A third owner of an already shared path. It lengthens that conflict's entry list but adds no
    // conflict, so the total stays 1500 and not 1501.
    write_file(custom / "three/materials/m10000.vmt", "");
    CustomListing l = scan();
    EXPECT_EQ(l.conflictCount, 1500u);
    // The list stops at 1000 while the counters go on. Cut after sorting by path, it runs from
    // m10000 to m10999.
    ASSERT_EQ(l.conflicts.size(), 1000u);
    EXPECT_EQ(l.conflicts.front().path, "materials/m10000.vmt");
    EXPECT_EQ(l.conflicts.front().entries, (std::vector<std::string>{"one_dir.vpk", "three", "two_dir.vpk"}));
    EXPECT_EQ(l.conflicts.back().path, "materials/m10999.vmt");
    EXPECT_EQ(entry(l, "one_dir.vpk").conflicts, 1500u);
    EXPECT_EQ(entry(l, "two_dir.vpk").conflicts, 1500u);
    EXPECT_EQ(entry(l, "three").conflicts, 1u);
}

TEST(ClassificationTest, Table) {
    struct Case {
        const char* name;
        PathList paths;
        ContentType type;
    };
    // The rows with mixed paths fix which type wins: a hitsound beats other sounds and configs, a
    // map beats a config, and HUD files beat materials. A pack needs both signs, a name beginning
    // with `orvex-` in whatever case and the marker file at the top level. With one of them
    // missing, the other paths decide.
    const Case cases[] = {
        {"x", {}, ContentType::Other},
        {"x", {"sound/ui/hitsound.wav", "sound/vo/x.wav"}, ContentType::Hitsound},
        {"x", {"sound/vo/x.wav"}, ContentType::Sound},
        {"x", {"cfg/autoexec.cfg", "maps/ctf_x.bsp"}, ContentType::Map},
        {"x", {"materials/x.vtf", "resource/ui/a.res"}, ContentType::Hud},
        {"x", {"scripts/hudlayout.res"}, ContentType::Hud},
        {"x", {"resource/clientscheme.res"}, ContentType::Hud},
        {"x", {"scripts/other.txt"}, ContentType::Other},
        {"x", {"models/a.mdl"}, ContentType::Skin},
        {"x", {"particles/a.pcf"}, ContentType::Skin},
        {"x", {"cfg/a.cfg"}, ContentType::Config},
        {"x", {"/maps/a.bsp"}, ContentType::Map},  // leading slashes do not count
        {"Orvex-HUD", {".orvex-pack.json", "resource/ui/a.res"}, ContentType::OrvexPack},
        {"MyPack", {".orvex-pack.json", "materials/x.vtf"}, ContentType::Skin},
        {"orvex-x", {"materials/x.vtf"}, ContentType::Skin},
        {"orvex-x", {"sub/.orvex-pack.json"}, ContentType::Other},
        {"orvex-x", {".orvex-pack.json"}, ContentType::OrvexPack},
        {"x", {"sound/ui/killsound.ogg", "cfg/a.cfg"}, ContentType::Hitsound},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_custom_entry(c.name, c.paths), c.type) << c.name << " " << c.paths.size();
}

TEST_F(ListingTest, FolderEntriesAreClassifiedFromLowerCasedPaths) {
    // The entry keeps its name as written while the paths inside are lower-cased, which lets the
    // classifier's lower-case patterns match `Resource/UI`.
    write_file(custom / "MyHud/Resource/UI/MainMenuOverride.res", "abc");
    write_file(custom / "Orvex-HUD/.orvex-pack.json", "{}");
    write_file(custom / "Orvex-HUD/materials/a.vtf", "12");
    // An empty folder is still an entry, with zero files and zero bytes.
    fs::create_directories(custom / "empty");
    CustomListing l = scan();
    EXPECT_EQ(entry(l, "MyHud").contentType, ContentType::Hud);
    EXPECT_EQ(entry(l, "MyHud").files.texts(), (std::vector<std::string>{"resource/ui/mainmenuoverride.res"}));
    EXPECT_EQ(entry(l, "MyHud").size, 3u);
    EXPECT_EQ(entry(l, "Orvex-HUD").contentType, ContentType::OrvexPack);
    EXPECT_EQ(entry(l, "Orvex-HUD").fileCount, 2u);
    EXPECT_EQ(entry(l, "empty").contentType, ContentType::Other);
    EXPECT_EQ(entry(l, "empty").fileCount, 0u);
    EXPECT_EQ(entry(l, "empty").size, 0u);
}

TEST_F(ListingTest, OrderAndTimes) {
    for (const char* name : {"Zeta", "alpha", "_base", "10"}) write_file(custom / name, "");
    // ASSERT returns from this lambda alone, so a failed call marks the test as failed but the
    // lines after it still run.
    auto set_time = [&](const char* name, std::time_t sec, long nsec) {
        // The first value is the access time and the second the modification time; the listing's
        // `modified` is checked against the second.
        timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (custom / name).c_str(), times, 0), 0);
    };
    set_time("Zeta", 0, 0);
    // 1.9 seconds must come out as 1: fractions are dropped, not rounded.
    set_time("alpha", 1, 900'000'000);
    // A time before 1970 has no unsigned value, so it is reported as absent. Zero, as for Zeta, is
    // a real time.
    set_time("_base", -5, 0);
    CustomListing l = scan();
    // The underscore lies between the upper-case and lower-case letters in ASCII. Its place before
    // `alpha` shows that names are compared in lower case; in upper case it would come last.
    EXPECT_EQ(names(l), (std::vector<std::string>{"10", "_base", "alpha", "Zeta"}));
    EXPECT_EQ(entry(l, "Zeta").modified, 0u);
    EXPECT_EQ(entry(l, "alpha").modified, 1u);
    EXPECT_EQ(entry(l, "_base").modified, std::nullopt);
    // This file keeps the time of its writing. A missing time becomes 0 here and fails the
    // comparison.
    EXPECT_GT(entry(l, "10").modified.value_or(0), 1'600'000'000u);

    EXPECT_TRUE(compare_names_ignore_case("abc", "ABCD") < 0);
    EXPECT_TRUE(compare_names_ignore_case("abc", "ABC") == 0);
    EXPECT_TRUE(compare_names_ignore_case("b", "A") > 0);
    // Bytes have to be compared as unsigned: 0xC3 in a signed char is negative and would sort
    // before `z`.
    EXPECT_TRUE(compare_names_ignore_case("\xC3\xA9", "z") > 0);  // bytes above ASCII sort last
}

TEST_F(ListingTest, LinksFifosAndDevices) {
    write_file(dir / "elsewhere/materials/x.vmt", "outside");
    write_file(custom / "real/materials/y.vmt", "12");
    fs::create_directory_symlink(dir / "elsewhere", custom / "linked");          // followed: an entry
    fs::create_directory_symlink(dir / "elsewhere", custom / "real/inner_link");  // inside: not followed
    // Points back at its own parent, so a scan that followed inner links would go round in
    // circles.
    fs::create_directory_symlink(custom / "real", custom / "real/loop");
    // Opening a FIFO for reading normally blocks until a writer appears. A scan that simply opened
    // whatever is named `.vpk` would hang here.
    ASSERT_EQ(::mkfifo((custom / "pipe.vpk").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((custom / "pipe_dir.vpk").c_str(), 0644), 0);
    // Reading this device never reaches an end, so it must not be read as a VPK either.
    fs::create_symlink("/dev/zero", custom / "zero.vpk");
    fs::create_symlink(dir / "nowhere", custom / "dangling");
    CustomListing l = scan();
    EXPECT_EQ(entry(l, "linked").kind, EntryKind::Folder);
    EXPECT_EQ(entry(l, "linked").files.texts(), (std::vector<std::string>{"materials/x.vmt"}));
    EXPECT_EQ(entry(l, "real").files.texts(), (std::vector<std::string>{"materials/y.vmt"}));
    EXPECT_EQ(entry(l, "real").size, 2u);
    EXPECT_EQ(entry(l, "pipe.vpk").kind, EntryKind::Vpk);
    EXPECT_EQ(entry(l, "pipe.vpk").fileCount, 0u);
    EXPECT_EQ(entry(l, "pipe_dir.vpk").fileCount, 0u);
    EXPECT_EQ(entry(l, "zero.vpk").fileCount, 0u);
    // A link without a target is still listed, as a plain file with no modification time.
    EXPECT_EQ(entry(l, "dangling").kind, EntryKind::File);
    EXPECT_EQ(entry(l, "dangling").modified, std::nullopt);
    EXPECT_EQ(l.conflictCount, 0u);
}

TEST_F(ListingTest, NamesThatAreNotTextAreShownDecoded) {
    write_file(custom / "bad\xFFname", "x");
    // Each invalid byte becomes a three-byte replacement character: 250 + 2 bytes on disk turn
    // into 250 + 6 in the listing. The displayed name can thus exceed the 255 bytes a Linux file
    // name may have.
    write_file(custom / (std::string(250, 'n') + "\xFE\xFE"), "x");  // 252 bytes on disk, 256 as text
    write_file(custom / "con.txt", "x");
    CustomListing l = scan();
    EXPECT_EQ(names(l), (std::vector<std::string>{"bad\xEF\xBF\xBDname", "con.txt",
                                                  std::string(250, 'n') + "\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST_F(ListingTest, UnreadableFoldersAreLeftOut) {
    // The child runs as another user when the tests run as root, so it must be able to pass
    // through the temporary directory; otherwise the listing would be empty for the wrong reason.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    write_file(custom / "open/materials/a.vmt", "a");
    write_file(custom / "open/materials/closed/b.vmt", "bb");
    write_file(disabled / "hidden/x.txt", "x");
    fs::permissions(custom / "open/materials/closed", fs::perms::none);
    fs::permissions(disabled, fs::perms::none);
    // The listing lives in the child's memory, so it comes back as JSON text.
    std::string out = test::run_unprivileged([&] {
        CustomListing l = scan();
        return custom_listing_to_json(l).dump();
    });
    // Access is restored before the first ASSERT, which may leave the test early, so that the
    // temporary directory can still be cleaned up.
    fs::permissions(custom / "open/materials/closed", fs::perms::owner_all);
    fs::permissions(disabled, fs::perms::owner_all);
    auto j = nlohmann::json::parse(out);
    // The closed disabled folder contributes nothing and causes no error. In `open`, the
    // unreadable subfolder's file is left out of both count and size.
    ASSERT_EQ(j["entries"].size(), 1u);
    EXPECT_EQ(j["entries"][0]["name"], "open");
    EXPECT_EQ(j["entries"][0]["fileCount"], 1);
    EXPECT_EQ(j["entries"][0]["size"], 1);
}

TEST(ListingCommandTest, ReplyShapeAndDebugLog) {
    test::TestCoreOptions options;
    // Set before the core is built, as the options are moved into it; the line checked below is
    // logged at debug level.
    options.log_level = LogLevel::Debug;
    test::Tf2Fixture tf2(std::move(options));
    write_file(tf2.custom / "pak02_000.vpk", "part");
    write_file(tf2.disabled / "Hud/resource/ui/a.res", "abc");
    auto reply = tf2.core.call("list_custom_entries");
    ASSERT_TRUE(reply.ok) << reply.payload;
    auto j = test::TestCore::payload(reply);
    std::vector<std::string> keys;
    for (auto& [k, _] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"customDir", "disabledDir", "entries", "conflicts", "conflictCount",
                                              "totalSize"}));
    EXPECT_EQ(j["customDir"], tf2.custom.string());
    EXPECT_EQ(j["disabledDir"], tf2.disabled.string());
    // `Hud` would sort before `pak02` by name, yet it is second: enabled entries come before
    // disabled ones.
    ASSERT_EQ(j["entries"].size(), 2u);
    std::vector<std::string> entry_keys;
    for (auto& [k, _] : j["entries"][1].items()) entry_keys.push_back(k);
    EXPECT_EQ(entry_keys, (std::vector<std::string>{"name", "kind", "enabled", "contentType", "size", "fileCount",
                                                    "modified", "chunks", "conflicts"}));
    EXPECT_EQ(j["entries"][1]["name"], "Hud");
    EXPECT_EQ(j["entries"][1]["kind"], "folder");
    EXPECT_EQ(j["entries"][1]["enabled"], false);
    EXPECT_EQ(j["entries"][1]["contentType"], "hud");
    // 4 bytes of the part plus 3 of the disabled HUD file, so disabled entries count towards the
    // total.
    EXPECT_EQ(j["totalSize"], 7);
    bool logged = false;
    for (const auto& line : tf2.core.log_lines())
        logged = logged || line.find("[orvex_desktop_lib::custom][DEBUG] cannot read VPK pak02_000.vpk: NotVpk") !=
                               std::string::npos;
    EXPECT_TRUE(logged);

    // Changes the setting in the running core. The next call must notice the bad path and refuse,
    // not answer from the earlier scan.
    tf2.core.app().state->settings.write()->tf2Path = (tf2.core.home() / "nothing").string();
    reply = tf2.core.call("list_custom_entries");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(test::TestCore::payload(reply)["code"], "INVALID_TF2_PATH");
}

}  // namespace
}  // namespace orvex
