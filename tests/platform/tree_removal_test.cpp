/*
 * Runs remove_tree on real temporary folders, either through the system file system or through a
 * FaultFileSystem whose `before` hook sees each call first and can make it fail. The tests on
 * escaping through links share one method: fill a second folder, record it with tree_of, remove a
 * tree that links to it, then record it again and compare. One of them has a second thread
 * changing the tree during the removal, so that thread must be joined before the folder is
 * compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_ops.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::FaultFileSystem;
using test::FsCall;
using test::FsOp;
using test::TempDir;

// Every node below `root`, links not followed: a file's content, a link's target, or "folder".
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // Keyed by relative path and kept sorted, so two records compare equal whatever order the
    // folders were listed in.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // The link test has to come first: is_directory follows links, so a link to a folder would
        // otherwise be recorded as "folder" and its target lost.
        if (it->is_symlink()) {
            out[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "folder";
        } else {
            out[rel] = test::read_text(it->path());
        }
    }
    return out;
}

// The iterator's own descriptor is part of the count, so a result means something only next to
// another result of this function.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A player's folder of six folders holding files.
fs::path players_folder(const TempDir& dir) {
    // Each file's text holds its own numbers (d2/f3.txt says "2/3"), so tree_of shows a changed
    // file as well as a lost one.
    const fs::path outside = dir / "Documents";
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 4; ++f)
            test::write_file(outside / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"),
                             "the player's file " + std::to_string(d) + "/" + std::to_string(f));
    return outside;
}

TEST(RemoveTreeTest, RemovesTreesAndAcceptsMissingFolders) {
    TempDir dir;
    test::write_file(dir / "t" / "a" / "b.txt", "x");
    ASSERT_TRUE(remove_tree(system_file_system(), dir / "t"));
    EXPECT_FALSE(fs::exists(dir / "t"));
    // Nothing to remove counts as success, also when the parent folder is missing too.
    EXPECT_TRUE(remove_tree(system_file_system(), dir / "never-existed"));
    EXPECT_TRUE(remove_tree(system_file_system(), dir / "never-existed" / "below"));
}

TEST(RemoveTreeTest, RefusesWhatIsNotAFolderAndNeverFollowsLinks) {
    TempDir dir;
    // This variable has the name of the namespace alias. Before `::` only namespaces and types are
    // looked up, so fs::exists still means std::filesystem.
    FileSystem& fs = system_file_system();
    test::write_file(dir / "outside" / "keep.txt", "player's");
    test::write_file(dir / "custom" / "orvex-hud", "a player's file with a pack's folder name");
    auto r = remove_tree(fs, dir / "custom" / "orvex-hud");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IO");
    EXPECT_NE(r.error().message().find("cannot remove"), std::string::npos) << r.error().message();
    EXPECT_TRUE(fs::is_regular_file(dir / "custom" / "orvex-hud"));

    // A link at the path goes as a link; links inside the tree go as links.
    fs::create_directory_symlink(dir / "outside", dir / "custom" / "orvex-link");
    ASSERT_TRUE(remove_tree(fs, dir / "custom" / "orvex-link"));
    // symlink_status looks at the link itself, where a plain exists would answer for the folder it
    // points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "custom" / "orvex-link")));
    test::write_file(dir / "custom" / "orvex-tree" / "f", "x");
    fs::create_directory_symlink(dir / "outside", dir / "custom" / "orvex-tree" / "inner");
    fs::create_symlink(dir / "outside" / "keep.txt", dir / "custom" / "orvex-tree" / "file-link");
    // Opening a fifo for reading blocks until a writer comes, so a removal that opened every entry
    // to see what it is could hang here.
    ASSERT_TRUE(::mkfifo((dir / "custom" / "orvex-tree" / "fifo").c_str(), 0644) == 0);
    // The trailing slash leaves the path with an empty last component; the folder must be removed
    // all the same.
    ASSERT_TRUE(remove_tree(fs, dir / "custom" / "orvex-tree/"));
    EXPECT_FALSE(fs::exists(dir / "custom" / "orvex-tree"));
    EXPECT_EQ(test::read_text(dir / "outside" / "keep.txt"), "player's");
}

TEST(RemoveTreeTest, RefusedRemovalIsInUseNamingTheFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    // Mode 0500 still lets the folder be listed and entered, but not have entries taken out, so it
    // is the unlink of f that fails.
    test::write_file(dir / "t" / "locked" / "f", "x");
    ::chmod((dir / "t" / "locked").c_str(), 0500);
    auto r = remove_tree(system_file_system(), dir / "t");
    ::chmod((dir / "t" / "locked").c_str(), 0700);
    // The mode is given back before this check, because a failing ASSERT returns at once and would
    // leave a folder that cannot be emptied.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IN_USE");
}

TEST(RemoveTreeTest, EveryRemovalGoesThroughTheSeamWithItsFullPath) {
    TempDir dir;
    test::write_file(dir / "t" / "a" / "held.txt", "x");
    test::write_file(dir / "t" / "b.txt", "x");
    FaultFileSystem fs;
    // The hook answers with an errno for the call to fail with, or nullopt to let it run. Only the
    // unlink of held.txt gets EBUSY, matched by its full path.
    fs.before = [&](const FsCall& c) -> std::optional<int> {
        return c.op == FsOp::Unlink && c.path == dir / "t" / "a" / "held.txt" ? std::optional<int>(EBUSY) : std::nullopt;
    };
    auto r = remove_tree(fs, dir / "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IN_USE");
    EXPECT_NE(r.error().message().find((dir / "t").string()), std::string::npos) << r.error().message();
    EXPECT_TRUE(fs::exists(dir / "t" / "a" / "held.txt"));

    // With the hook gone the same call must finish the job, whatever the failed run had already
    // removed.
    fs.before = nullptr;
    ASSERT_TRUE(remove_tree(fs, dir / "t"));
    // The folder t/a could not go while held.txt was in it, so the Rmdir looked for here comes
    // from the second run.
    const auto calls = fs.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [&](const FsCall& c) { return c.op == FsOp::Rmdir && c.path == dir / "t" / "a"; }));
}

// A thread keeps putting a link to the player's folder in the place of a sub-folder,
// and the real sub-folder back, while the removal runs. The sub-folder holds folders and
// files of the same names as the player's, so a removal that went through the link
// would find something to delete there.
TEST(RemoveTreeTest, ASubFolderSwappedForALinkWhileTheRemovalRunsNeverLeadsOutside) {
    TempDir dir;
    const fs::path outside = players_folder(dir);
    const auto before = tree_of(outside);
    const fs::path tree = dir / "tree";
    const fs::path parked = dir / "parked";
    FaultFileSystem fs;
    int swapped_rounds = 0;
    for (int round = 0; round < 60; ++round) {
        for (int d = 0; d < 6; ++d)
            for (int f = 0; f < 4; ++f)
                test::write_file(tree / "sub" / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"), "ours");
        std::atomic<bool> done{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            std::error_code ec;
            while (!done) {
                // Fails while the sub-folder is missing, for instance once the removal has
                // finished; the thread then keeps trying until `done` is set.
                fs::rename(tree / "sub", parked, ec);
                if (ec) {
                    std::this_thread::yield();
                    continue;
                }
                fs::create_directory_symlink(outside, tree / "sub", ec);
                if (!ec) ++swaps;
                std::this_thread::yield();
                fs::remove(tree / "sub", ec);  // the link, unless the removal took it
                // If the removal has taken the tree itself, this fails and the real folder stays
                // at `parked` until the end of the round.
                fs::rename(parked, tree / "sub", ec);
            }
        });
        (void)remove_tree(fs, tree);  // may fail when the folder keeps changing; it never reaches outside
        done = true;
        // Joined before the ASSERT below, which may return from the test: destroying a thread that
        // is still joinable ends the program.
        swapper.join();
        ASSERT_EQ(tree_of(outside), before) << "round " << round;
        if (swaps > 0) ++swapped_rounds;
        std::error_code ec;
        // Both leftovers must go before the next round. A folder cannot be renamed onto one that
        // still has entries, so a full `parked` would stop every later swap.
        fs::remove_all(tree, ec);
        fs::remove_all(parked, ec);
    }
    // Without this check the test would also pass when no link was ever in place, and so prove
    // nothing.
    EXPECT_GT(swapped_rounds, 0) << "the link never went in while a removal ran";
}

TEST(RemoveTreeTest, ADeepTreeKeepsFewFoldersOpenAndNeverFollowsALinkAtAnyDepth) {
    TempDir dir;
    const fs::path outside = players_folder(dir);
    const auto before = tree_of(outside);
    fs::path p = dir / "tree";
    for (int depth = 0; depth < 80; ++depth) {
        p /= "d" + std::to_string(depth % 3);
        test::write_file(p / "f.txt", "ours");
        // Links go in at depths 10, 30, 50 and 70, so shallow and deep levels are both tried.
        if (depth % 20 == 10) fs::create_directory_symlink(outside, p / "linked");
    }
    FaultFileSystem fs;
    const std::size_t at_start = open_descriptors();
    // The highest count seen before any file system call. Holding one descriptor for each of the
    // 80 levels would raise it by about 80, far over the bound of 20 below.
    std::size_t most = at_start;
    fs.before = [&](const FsCall&) -> std::optional<int> {
        most = std::max(most, open_descriptors());
        return std::nullopt;
    };
    ASSERT_TRUE(remove_tree(fs, dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(tree_of(outside), before);
    // 16 folders, the tree's parent and the listing of /proc itself.
    EXPECT_LE(most - at_start, 20u);
}

}  // namespace
}  // namespace orvex
