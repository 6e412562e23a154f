/*
 * Exercises the steps that build a pack version in a staging folder beside the live one, and the
 * removal of the version it replaces. Live files are scanned and hashed, those that still match
 * the manifest are linked or copied into staging, paths there are cleared for new files, and
 * leftovers are pruned. The tests run on real temporary folders through a file system wrapper
 * whose before hook can fail a call or change the disk just ahead of it. A rule that runs through
 * them is that a symbolic link is never followed out of the pack's folder, whatever it points at.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "content/file_reuse.hpp"
#include "content/pack_prune.hpp"
#include "content/pack_scan.hpp"
#include "content/pack_swap.hpp"
#include "content/staged_paths.hpp"
#include "content_fixture.hpp"
#include "install_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::ContentCore;
using test::FsCall;
using test::FsOp;

// Size and digest are computed from content, so the entry describes exactly that text. A test gets
// a mismatching entry by passing text other than what is on disk.
ManifestFile entry_for(const std::string& path, const std::string& content) {
    return ManifestFile{path, content.size(), test::sha256_hex(content), "https://cdn.orvex.example/x"};
}

// Sorted because a directory is listed in no guaranteed order.
std::vector<std::string> scanned_paths(const std::vector<LocalFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ScanTest, HashesOnlyRegularPackFilesWithOneEventEach) {
    ContentCore c;
    const fs::path dir = c.core.home() / "pack";
    test::write_file(dir / ".orvex-pack.json", "{}");            // the marker at the root: left out
    test::write_file(dir / "hud.txt.part", "half");              // a download in progress: left out
    test::write_file(dir / "sub/.orvex-pack.json", "nested");    // an ordinary file below the root
    test::write_file(dir / "x.PART", "capitals");                // not the suffix
    test::write_file(dir / "maps/a.bsp", "map");
    test::write_file(c.core.home() / "outside.txt", "outside");
    fs::create_symlink(c.core.home() / "outside.txt", dir / "link.txt");
    fs::create_directory_symlink(c.core.home(), dir / "linked_folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);      // opening it would block

    auto files = scan_pack_files(c.core.app(), "maps", dir, CancelToken{});
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(scanned_paths(*files), (std::vector<std::string>{"maps/a.bsp", "sub/.orvex-pack.json", "x.PART"}));
    for (const LocalFile& f : *files) {
        if (f.path == "maps/a.bsp") {
            EXPECT_EQ(f, (LocalFile{"maps/a.bsp", 3, test::sha256_hex("map")}));
        }
    }
    auto events = c.progress();
    ASSERT_EQ(events.size(), 3u);
    // The total is 3 from the first event on, so the files are counted before any is hashed, and
    // the four skipped entries are not in the count. filesDone runs 1, 2, 3.
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["phase"], "planning");
        EXPECT_EQ(events[i]["filesDone"], i + 1);
        EXPECT_EQ(events[i]["filesTotal"], 3);
        EXPECT_EQ(events[i]["bytesDone"], 0);
    }
}

TEST(ScanTest, AMissingOrLinkedFolderIsEmptyAndACancelStopsBetweenFiles) {
    ContentCore c;
    // Both a missing folder and a link to a folder give a successful, empty scan with no progress
    // event, not an error.
    EXPECT_TRUE(scan_pack_files(c.core.app(), "maps", c.core.home() / "absent", CancelToken{})->empty());
    const fs::path real = c.core.home() / "real";
    test::write_file(real / "a", "a");
    fs::create_directory_symlink(real, c.core.home() / "link");
    EXPECT_TRUE(scan_pack_files(c.core.app(), "maps", c.core.home() / "link", CancelToken{})->empty());
    EXPECT_TRUE(c.progress().empty());

    const fs::path many = c.core.home() / "many";
    // Far more files than the ten allowed through, so a scan that ignored the token would show up
    // in the event count.
    for (int i = 0; i < 1000; ++i) test::write_file(many / ("f" + std::to_string(i)), "x");
    CancelToken cancel;
    // The token is cancelled from inside the tenth event, and the scan must notice before it
    // reports an eleventh file.
    c.core.events().on_emit = [&](const test::RecordingEvents::Event& e) {
        if (e.payload["filesDone"] == 10) cancel.cancel();
    };
    auto r = scan_pack_files(c.core.app(), "maps", many, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "CANCELLED");
    EXPECT_EQ(c.progress().size(), 10u);
}

TEST(ScanTest, ANameThatIsNotUtf8EndsItsPathText) {
    ContentCore c;
    const fs::path dir = c.core.home() / "pack";
    // The path text stops before the first component that is not UTF-8: maps/bad\xff/a.bsp is
    // reported as maps. The file is still listed, under the shortened path.
    test::write_file(dir / "maps" / std::string("bad\xff") / "a.bsp", "x");
    auto files = scan_pack_files(c.core.app(), "maps", dir, CancelToken{});
    ASSERT_TRUE(files);
    EXPECT_EQ(scanned_paths(*files), (std::vector<std::string>{"maps"}));
}

TEST(StagedFileTest, OnlyARegularFileOfTheRightSizeAndDigestIsValid) {
    test::TempDir dir;
    const std::string content = "staged content";
    const ManifestFile entry = entry_for("a.vtf", content);
    test::write_file(dir / "good", content);
    std::string one_off = content;
    // Flips one bit, turning the g of "staged" into an f. The size stays the same, so only the
    // digest can tell this file from the good one.
    one_off[3] ^= 1;
    test::write_file(dir / "changed", one_off);
    test::write_file(dir / "short", content.substr(1));
    // The link leads to valid content, so it can only be refused for being a link.
    fs::create_symlink(dir / "good", dir / "link");
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    EXPECT_TRUE(staged_file_is_valid(dir / "good", entry));
    for (const char* name : {"changed", "short", "link", "folder", "pipe", "missing"})
        EXPECT_FALSE(staged_file_is_valid(dir / name, entry)) << name;
}

TEST(HardLinkProbeTest, ProbesAndLeavesNothingBehind) {
    test::TempDir dir;
    test::FaultFileSystem fs;
    // A probe file left by an earlier run must neither fail the probe nor survive it; the folder
    // is empty afterwards.
    test::write_file(dir / ".orvex-link-probe-2", "stale");
    EXPECT_TRUE(probe_hard_links(fs, dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A volume without links, and a folder that cannot be written.
    fs.before = [](const FsCall& call) -> std::optional<int> {
        return call.op == FsOp::Link ? std::optional<int>(EPERM) : std::nullopt;
    };
    EXPECT_FALSE(probe_hard_links(fs, dir.path()));
    // The probe's own file is removed on the failing path as well.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A folder that does not exist answers false, the same as a volume without links, so callers
    // get no separate error.
    EXPECT_FALSE(probe_hard_links(fs, dir / "missing"));
}

TEST(LinkOrCopyTest, LinksReplacingTheDestinationOrCopiesWhenLinksFail) {
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "linked" : "copied");
        test::TempDir dir;
        test::FaultFileSystem fs;
        if (!links) {
            fs.before = [](const FsCall& call) -> std::optional<int> {
                // EXDEV is what link gives across volumes. The copy has to take over without the
                // caller seeing an error.
                return call.op == FsOp::Link ? std::optional<int>(EXDEV) : std::nullopt;
            };
        }
        const std::string content(300'000, 'q');
        test::write_file(dir / "live/maps/a.bsp", content);
        // A hard link cannot be made over an existing name, so the older copy has to go before the
        // new one is placed.
        test::write_file(dir / "staging/maps/a.bsp", "an older staged copy");
        ASSERT_TRUE(link_or_copy_file(fs, dir / "staging/maps/a.bsp", dir / "live/maps/a.bsp"));
        EXPECT_EQ(test::read_text(dir / "staging/maps/a.bsp"), content);
        // Two names share an inode only when they are hard links to one file, so the comparison
        // must come out equal to links: true in the first round, false in the second.
        EXPECT_EQ(test::inode_of(dir / "staging/maps/a.bsp") == test::inode_of(dir / "live/maps/a.bsp"), links);
        // Missing parents are made.
        ASSERT_TRUE(link_or_copy_file(fs, dir / "staging/new/deep/a.bsp", dir / "live/maps/a.bsp"));
        EXPECT_EQ(test::read_text(dir / "staging/new/deep/a.bsp"), content);
        // A copy, like a link, reaches the disk with the install's flush of the whole volume.
        for (const FsCall& call : fs.calls()) EXPECT_NE(call.op, FsOp::Fsync);
    }
}

TEST(LinkOrCopyTest, OnlyRegularFilesArePlaced) {
    test::TempDir dir;
    test::FaultFileSystem fs;
    test::write_file(dir / "outside/secret.txt", "not the pack's");
    fs::create_directories(dir / "live");
    // The target is an ordinary file, so a function that followed the link would succeed and bring
    // outside content into the pack.
    fs::create_symlink(dir / "outside/secret.txt", dir / "live/link.txt");
    fs::create_directory(dir / "live/folder");
    ASSERT_EQ(::mkfifo((dir / "live/pipe").c_str(), 0644), 0);
    for (const char* name : {"link.txt", "folder", "pipe", "missing"}) {
        // Each destination starts out occupied, which lets the check below tell a deleted
        // destination from one that was never there.
        test::write_file(dir / "staging" / name, "before");
        auto r = link_or_copy_file(fs, dir / "staging" / name, dir / "live" / name);
        EXPECT_FALSE(r) << name;
        // The destination was deleted first, and nothing took its place.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "staging" / name))) << name;
    }
    EXPECT_EQ(test::read_text(dir / "outside/secret.txt"), "not the pack's");

    // A destination that cannot be deleted: its error, and no link tried.
    test::write_file(dir / "live/a", "a");
    test::write_file(dir / "staging/a", "held");
    fs.before = [](const FsCall& call) -> std::optional<int> {
        return call.op == FsOp::Unlink ? std::optional<int>(EBUSY) : std::nullopt;
    };
    auto held = link_or_copy_file(fs, dir / "staging/a", dir / "live/a");
    ASSERT_FALSE(held);
    // At this level the error carries the raw errno, not a code string such as "IO".
    EXPECT_EQ(held.error().code, EBUSY);
    // Nothing in this test resets the recorded calls, so this also shows that no link was tried
    // for the four refused sources above.
    for (const FsCall& call : fs.calls()) EXPECT_NE(call.op, FsOp::Link);
}

// The folder members are built from tf, which belongs to the base class and so is ready before
// them. Neither folder is created here: tests write the live files they need, and staging is left
// to the code under test.
struct Reuse : ContentCore {
    fs::path live = tf / "custom/orvex-maps";
    fs::path staging = tf / "orvex_staging/packs/maps";
    // The default argument is a fresh token that is not cancelled.
    Result<ReuseOutcome> place(const ManifestFile& entry, CancelToken cancel = {}) {
        return stage_reused_file(core.app(), entry, live, staging, cancel);
    }
};

TEST(ReuseTest, PlacesCheckedFilesAndHandsBackWhatCannotBeUsed) {
    Reuse r;
    test::write_file(r.live / "maps/a.bsp", "map a");
    test::write_file(r.live / "maps/changed.bsp", "changed on disk");
    test::write_file(r.core.home() / "outside/linked.bsp", "linked");
    fs::create_symlink(r.core.home() / "outside/linked.bsp", r.live / "maps/linked.bsp");
    test::write_file(r.core.home() / "outside/sub/deep.bsp", "deep");
    // Here the file itself is regular and it is a parent folder that is the link, which must be
    // refused just the same.
    fs::create_directory_symlink(r.core.home() / "outside/sub", r.live / "sub");

    auto reused = r.place(entry_for("maps/a.bsp", "map a"));
    ASSERT_TRUE(reused);
    EXPECT_EQ(*reused, ReuseOutcome::Reused);
    // The staged file is a second name for the live one, so reuse takes no extra space for its
    // content.
    EXPECT_EQ(test::inode_of(r.staging / "maps/a.bsp"), test::inode_of(r.live / "maps/a.bsp"));

    struct Case {
        std::string path, content, log;
    };
    // The two linked cases are given the true content of their targets, so the digest cannot be
    // the reason they are refused. The first three log texts stop at the bracket because the
    // reason that follows it is not pinned.
    for (const Case& c : {Case{"maps/missing.bsp", "x", "re-downloading maps/missing.bsp ("},
                          Case{"maps/linked.bsp", "linked", "re-downloading maps/linked.bsp ("},
                          Case{"sub/deep.bsp", "deep", "re-downloading sub/deep.bsp ("},
                          Case{"maps/changed.bsp", "recorded content",
                               "maps/changed.bsp does not match its recorded hash; re-downloading"}}) {
        SCOPED_TRACE(c.path);
        auto outcome = r.place(entry_for(c.path, c.content));
        // A file that cannot be reused is an ordinary outcome, not an error: the caller is told to
        // download it and the install goes on.
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, ReuseOutcome::DownloadInstead);
        EXPECT_EQ(r.log_lines_with(c.log).size(), 1u);
        // Nothing is left at the staged place, and nothing outside was touched.
        EXPECT_FALSE(fs::exists(fs::symlink_status(r.staging / c.path)));
    }
    // A rejected file may already be linked into staging, so discarding it may only remove the
    // staged name. Writing to it would change the live file too.
    EXPECT_EQ(test::read_text(r.live / "maps/changed.bsp"), "changed on disk");
    EXPECT_EQ(test::read_text(r.core.home() / "outside/linked.bsp"), "linked");

    CancelToken cancelled;
    cancelled.cancel();
    // The entry is the one that was reused above, so only the token can make this call fail.
    auto stopped = r.place(entry_for("maps/a.bsp", "map a"), cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code(), "CANCELLED");
    // A path that climbs out of the folder is an error and not DownloadInstead, so no download is
    // asked for under that name.
    auto unsafe = r.place(entry_for("../escape.bsp", "x"));
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().code(), "UNSAFE_PATH");
}

TEST(StagedPathTest, ClearsWhateverStandsInTheWayOfAFile) {
    test::TempDir dir;
    test::FaultFileSystem fs;
    const fs::path staging = dir / "tf/orvex_staging/packs/maps";
    // What an earlier run, or something else, left behind.
    test::write_file(dir / "tf/orvex_staging/packs", "a file where a folder belongs");
    ASSERT_TRUE(make_staging_folder(fs, staging));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(staging)));

    // Each obstacle below is met by one path of the loop: a file where a parent folder is needed,
    // a full folder where a file goes, a link as a parent, a folder under the .part name, and a
    // leftover .part file.
    test::write_file(staging / "maps", "a file where a folder is needed");
    fs::create_directories(staging / "readme.txt/inner");
    test::write_file(staging / "readme.txt/inner/x", "a folder where a file is needed");
    test::write_file(dir / "outside/kept.txt", "outside");
    fs::create_directory_symlink(dir / "outside", staging / "sound");
    fs::create_directories(staging / "materials/a.vtf.part");
    test::write_file(staging / "materials/b.vtf", "already staged");
    test::write_file(staging / "materials/b.vtf.part", "half, also named elsewhere");
    // Gives the leftover a second name, to show whether it is unlinked or written into.
    fs::create_hard_link(staging / "materials/b.vtf.part", dir / "other-name");

    // One staging folder serves all five calls, so clearing the way for one path must not undo
    // what was prepared for another.
    for (const char* path : {"maps/a.bsp", "readme.txt", "sound/x.wav", "materials/a.vtf", "materials/b.vtf"}) {
        auto dest = prepare_staged_path(fs, staging, path);
        ASSERT_TRUE(dest) << path << ": " << dest.error().message();
        // The call returns the final path and makes sure its parent is a real folder, but creates
        // no file there.
        EXPECT_EQ(*dest, staging / path);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dest->parent_path()))) << path;
    }
    EXPECT_FALSE(fs::exists(staging / "readme.txt"));
    EXPECT_FALSE(fs::exists(staging / "materials/a.vtf.part"));
    // A regular file already at the final name is kept; only its .part neighbour is cleared away.
    EXPECT_EQ(test::read_text(staging / "materials/b.vtf"), "already staged");
    EXPECT_FALSE(fs::exists(staging / "materials/b.vtf.part"));
    // The other name still has its text, so the leftover was removed as a name and not truncated.
    // Opening it for writing would have emptied both.
    EXPECT_EQ(test::read_text(dir / "other-name"), "half, also named elsewhere");
    EXPECT_EQ(test::read_text(dir / "outside/kept.txt"), "outside");
    // a/.. cancels out and the second .. leaves staging, so the path is refused although it begins
    // inside.
    EXPECT_FALSE(prepare_staged_path(fs, staging, "a/../../x"));
}

TEST(PruneTest, KeepsManifestPathsAndClearsTheRest) {
    test::TempDir dir;
    test::FaultFileSystem fs;
    const fs::path root = dir / "staging";
    test::write_file(root / "maps/a.bsp", "kept");
    test::write_file(root / "maps/a.bsp.part", "leftover");
    test::write_file(root / ".orvex-pack.json", "an earlier attempt's marker");
    test::write_file(root / "readme.txt", "kept");
    fs::create_directories(root / "empty_maps");
    // A folder that holds nothing but an empty folder, which shows in what order the folders are
    // tried.
    fs::create_directories(root / "sounds/x");
    test::write_file(dir / "outside/target.txt", "outside");
    fs::create_symlink(dir / "outside/target.txt", root / "link.txt");
    fs::create_directory_symlink(dir / "outside", root / "linked_folder");
    // An empty text matches no manifest path, so the file counts as unwanted and is removed.
    test::write_file(root / std::string("\xff"), "not UTF-8: its text is empty");

    ASSERT_TRUE(prune_pack_dir(fs, root, {"maps/a.bsp", "readme.txt"}));
    // The two links are gone as well, while the file behind one of them is read again below.
    EXPECT_EQ(test::folder_files(root), (std::map<std::string, std::string>{{"maps/a.bsp", "kept"}, {"readme.txt", "kept"}}));
    EXPECT_FALSE(fs::exists(root / ".orvex-pack.json"));
    EXPECT_FALSE(fs::exists(root / "empty_maps"));
    // Parents come first: x goes, sounds (not empty when its turn came) stays.
    EXPECT_TRUE(fs::exists(root / "sounds"));
    EXPECT_FALSE(fs::exists(root / "sounds/x"));
    EXPECT_EQ(test::read_text(dir / "outside/target.txt"), "outside");
    // With no folder there is nothing to prune, and that is a success.
    EXPECT_TRUE(prune_pack_dir(fs, dir / "missing", {}));

    test::write_file(root / "extra", "x");
    fs.before = [](const FsCall& call) -> std::optional<int> {
        return call.op == FsOp::Unlink ? std::optional<int>(EROFS) : std::nullopt;
    };
    // A file that cannot be deleted ends the prune with an error, so the caller does not go on
    // with a folder that still holds it.
    auto failed = prune_pack_dir(fs, root, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "IO");
}

// The folder whose files are being deleted is swapped for a link to a folder of the
// player's holding files of the same names, just before the first delete in it.
TEST(PruneTest, AFolderSwappedForALinkDuringThePruneNeverLeadsOutside) {
    test::TempDir dir;
    test::FaultFileSystem fs;
    const fs::path root = dir / "staging";
    const fs::path outside = dir / "Documents";
    for (const char* name : {"a.vtf", "b.vtf", "c.vtf"}) {
        test::write_file(root / "materials" / name, "left from an earlier version");
        // Same names as in the pack folder, so a delete that resolved the whole path again after
        // the swap would hit these files.
        test::write_file(outside / name, "the player's");
    }
    bool swapped = false;
    fs.before = [&](const FsCall& call) -> std::optional<int> {
        if (!swapped && call.op == FsOp::Unlink && call.path.parent_path() == root / "materials") {
            // Set before the swap so that it happens once; later calls pass straight through.
            swapped = true;
            fs::rename(root / "materials", dir / "parked");
            fs::create_directory_symlink(outside, root / "materials");
        }
        return std::nullopt;
    };
    (void)prune_pack_dir(fs, root, {});
    // The prune's own result is ignored because either outcome is acceptable here. This check
    // keeps the test from passing when the swap never took place.
    ASSERT_TRUE(swapped);
    for (const char* name : {"a.vtf", "b.vtf", "c.vtf"}) EXPECT_EQ(test::read_text(outside / name), "the player's") << name;
}

// The previous version goes folder by folder on several threads: a folder of it
// swapped for a link while that runs, a link inside it, and `old` itself being a
// link all stay links, and the player's files they point at stay.
TEST(PreviousVersionRemovalTest, RemovesEveryFolderSideBySideAndNeverLeadsOutside) {
    ContentCore c;
    const fs::path old = c.old_dir("maps");
    const fs::path outside = c.core.home() / "Documents";
    test::write_file(outside / "f.vtf", "the player's");
    test::write_file(outside / "sub/f.vtf", "the player's");
    // The sub folders mirror the layout of the player's folder, so a delete led through a link
    // would find a file of the same name to remove.
    for (int d = 0; d < 24; ++d) {
        const fs::path folder = old / ("d" + std::to_string(d));
        test::write_file(folder / "f.vtf", "old");
        test::write_file(folder / "sub/f.vtf", "old");
    }
    test::write_file(old / "top.txt", "old");
    fs::create_directory_symlink(outside, old / "linked");
    fs::create_directory_symlink(outside, old / "d3" / "linked");
    std::mutex m;
    bool swapped = false;
    c.core.fs().before = [&](const FsCall& call) -> std::optional<int> {
        // The hook is called from several threads at once. The lock guards the flag and also holds
        // the other callers back until both halves of the swap are done.
        std::lock_guard l(m);
        // The file about to go is in d7/sub, but the folder swapped is d7, one level higher, so
        // checking only the nearest parent for a link would not be enough.
        if (!swapped && call.op == FsOp::Unlink && call.path.parent_path() == old / "d7" / "sub") {
            swapped = true;
            fs::rename(old / "d7", c.core.home() / "parked");
            fs::create_directory_symlink(outside, old / "d7");
        }
        return std::nullopt;
    };
    auto removed = remove_previous_version(c.core.app(), old);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(swapped);
    // symlink_status looks at the name itself, so a link left at this place would be noticed too,
    // even a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_EQ(test::read_text(outside / "f.vtf"), "the player's");
    EXPECT_EQ(test::read_text(outside / "sub/f.vtf"), "the player's");

    c.core.fs().before = nullptr;
    // The name is free after the first removal, so old can now be the link itself. Only the link
    // may go, not the folder behind it.
    fs::create_directory_symlink(outside, old);
    removed = remove_previous_version(c.core.app(), old);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_EQ(test::read_text(outside / "f.vtf"), "the player's");
    EXPECT_EQ(test::read_text(outside / "sub/f.vtf"), "the player's");
}

}  // namespace
}  // namespace orvex
