/*
 * Builds small directory trees in temporary folders, runs walk_tree over them and checks which
 * items are reported, in what order, how the walk ends and how many descriptors it holds. The
 * callbacks write into local variables captured by reference, and the tests compare those once the
 * walk has returned. Listing order belongs to the file system, so the checks sort the results,
 * compare positions or accept either order.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include "custom/custom_fixture.hpp"
#include "custom/tree_walk.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// A plain file leaves the switch and gets the empty mark. With no default label, a compiler that
// checks enum switches can point out a newly added kind.
std::string kind_mark(WalkKind k) {
    switch (k) {
        case WalkKind::Folder: return "/";
        case WalkKind::Link: return "@";
        case WalkKind::Other: return "|";
        case WalkKind::File: break;
    }
    return "";
}

// Parents are relative to the walked root, so parents {"a", "b"} with name "y.txt" give
// "a/b/y.txt", and an item directly in the root gives just its name.
std::string rel(const WalkItem& item) {
    std::string out;
    for (const auto& p : item.parents) out += p + "/";
    return out + std::string(item.name);
}

// Every item as "path" + kind mark, and "<path" when a folder's contents are done.
std::vector<std::string> walk_all(const fs::path& root, WalkOptions options = {}) {
    std::vector<std::string> seen;
    WalkCallbacks cb;
    cb.item = [&](const WalkItem& item) {
        seen.push_back(rel(item) + kind_mark(item.kind));
        return WalkStep::Continue;
    };
    cb.folder_done = [&](std::span<const std::string> folder) {
        std::string p;
        // The separator is added only once p holds something, so {"a", "b"} becomes "a/b" with no
        // leading slash.
        for (const auto& c : folder) p += (p.empty() ? "" : "/") + c;
        seen.push_back("<" + p);
        return WalkStep::Continue;
    };
    walk_tree(root, cb, options);
    return seen;
}

// Iterating /proc/self/fd itself needs a descriptor, which is counted too. Only differences
// between two calls are meaningful, since the extra one then cancels out.
std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(TreeWalkTest, DepthFirstInListingOrderWithContentsRightAfterTheirFolder) {
    test::TempDir dir;
    write_file(dir / "root/a/x.txt", "12345");
    write_file(dir / "root/a/b/y.txt", "");
    write_file(dir / "root/c.txt", "1");
    auto seen = walk_all(dir / "root");
    // Four items for a and its contents, c.txt, and the marks "<a/b" and "<a" make seven; the root
    // gets neither an item nor a done mark.
    ASSERT_EQ(seen.size(), 7u);
    // Every folder's contents come between its own item and its "done" mark.
    auto at = [&](const std::string& s) { return std::find(seen.begin(), seen.end(), s) - seen.begin(); };
    EXPECT_LT(at("a/"), at("a/x.txt"));
    EXPECT_LT(at("a/"), at("a/b/"));
    EXPECT_LT(at("a/b/"), at("a/b/y.txt"));
    EXPECT_LT(at("a/b/y.txt"), at("<a/b"));
    EXPECT_LT(at("<a/b"), at("<a"));
    EXPECT_LT(at("a/x.txt"), at("<a"));

    std::uint64_t size = 0;
    WalkCallbacks sizes;
    sizes.item = [&](const WalkItem& item) {
        if (item.kind == WalkKind::File) size += item.size;
        return WalkStep::Continue;
    };
    EXPECT_EQ(walk_tree(dir / "root", sizes), WalkEnd::Done);
    // 5 bytes in x.txt, 0 in y.txt and 1 in c.txt.
    EXPECT_EQ(size, 6u);
}

TEST(TreeWalkTest, LinksInsideAreReportedNotFollowedButTheRootIs) {
    test::TempDir dir;
    write_file(dir / "target/inside.txt", "data");
    write_file(dir / "root/real/file.txt", "x");
    fs::create_directory_symlink(dir / "target", dir / "root/dirlink");
    fs::create_symlink(dir / "target/inside.txt", dir / "root/filelink");
    fs::create_directory_symlink(dir / "root", dir / "root/real/loop");  // a loop back to the root
    ASSERT_EQ(::mkfifo((dir / "root/pipe.vpk").c_str(), 0644), 0);
    fs::create_directory_symlink(dir / "root", dir / "rootlink");

    auto seen = walk_all(dir / "rootlink");
    std::sort(seen.begin(), seen.end());
    // '<' sorts before letters, so the done mark comes first. The missing "<dirlink" and
    // "dirlink/inside.txt" show that the link was not entered.
    EXPECT_EQ(seen, (std::vector<std::string>{"<real", "dirlink@", "filelink@", "pipe.vpk|", "real/", "real/file.txt",
                                              "real/loop@"}));

    // Without following, a link as root ends the walk the same way as a missing path or a regular
    // file.
    WalkOptions no_follow;
    no_follow.follow_root = false;
    EXPECT_EQ(walk_tree(dir / "rootlink", {}, no_follow), WalkEnd::RootUnreadable);
    EXPECT_EQ(walk_tree(dir / "missing", {}), WalkEnd::RootUnreadable);
    EXPECT_EQ(walk_tree(dir / "target/inside.txt", {}), WalkEnd::RootUnreadable);
}

TEST(TreeWalkTest, DeepTreesKeepAtMostTheAllowedFoldersOpen) {
    test::TempDir dir;
    // 25 levels, with files and a side folder at every level, so closed listings
    // still have folders to enter after the walk comes back up.
    fs::path p = dir / "root";
    std::vector<std::string> expected;
    std::string rel_path;
    for (int level = 0; level < 25; ++level) {
        // Level 2, for example, adds d/d/f2 and d/d/side2/s.txt, so the tree is far deeper than
        // the largest limit tried below.
        write_file(p / ("f" + std::to_string(level)), "abc");
        write_file(p / ("side" + std::to_string(level)) / "s.txt", "s");
        expected.push_back(rel_path + "f" + std::to_string(level));
        expected.push_back(rel_path + "side" + std::to_string(level) + "/s.txt");
        p /= "d";
        rel_path += "d/";
    }
    for (std::size_t limit : {2u, 3u, 10u}) {
        const std::size_t baseline = open_fds();
        std::size_t peak = 0;
        std::vector<std::string> files;
        WalkCallbacks cb;
        cb.item = [&](const WalkItem& item) {
            // Sampled during the walk, while its listings are open; the baseline is taken afresh
            // for each limit.
            peak = std::max(peak, open_fds() - baseline);
            if (item.kind == WalkKind::File) files.push_back(rel(item));
            return WalkStep::Continue;
        };
        WalkOptions options;
        options.max_open_folders = limit;
        EXPECT_EQ(walk_tree(dir / "root", cb, options), WalkEnd::Done);
        std::sort(files.begin(), files.end());
        auto want = expected;
        std::sort(want.begin(), want.end());
        // Duplicates survive the sort, so this catches entries reported twice as well as lost
        // ones.
        EXPECT_EQ(files, want) << "limit " << limit;
        EXPECT_LE(peak, limit) << "limit " << limit;
        EXPECT_EQ(open_fds(), baseline);
    }
}

TEST(TreeWalkTest, SkipAndStop) {
    test::TempDir dir;
    write_file(dir / "root/skip/inner.txt", "");
    write_file(dir / "root/keep/inner.txt", "");
    std::vector<std::string> seen;
    WalkCallbacks cb;
    cb.item = [&](const WalkItem& item) {
        seen.push_back(rel(item));
        // Skip still leaves the folder's own item in seen; only its contents are passed over.
        return item.name == "skip" ? WalkStep::Skip : WalkStep::Continue;
    };
    EXPECT_EQ(walk_tree(dir / "root", cb), WalkEnd::Done);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"keep", "keep/inner.txt", "skip"}));

    int calls = 0;
    // The counter would reach 2 if anything were reported after Stop.
    cb.item = [&](const WalkItem&) { return ++calls == 1 ? WalkStep::Stop : WalkStep::Continue; };
    EXPECT_EQ(walk_tree(dir / "root", cb), WalkEnd::Stopped);
    EXPECT_EQ(calls, 1);
}

TEST(TreeWalkTest, UnreadableFoldersAreSkipped) {
    test::TempDir dir;
    // The other user must be able to pass through the temporary folder to reach root.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    write_file(dir / "root/open/a.txt", "a");
    write_file(dir / "root/closed/b.txt", "b");
    write_file(dir / "root/z.txt", "z");
    fs::permissions(dir / "root/closed", fs::perms::none);
    // A privileged user bypasses permission bits, so the walk has to run without privileges for
    // the closed folder to be unreadable.
    std::string out = test::run_unprivileged([&] {
        std::string seen;
        WalkCallbacks cb;
        cb.item = [&](const WalkItem& item) {
            // Only files are recorded, so the result does not depend on whether the closed folder
            // itself is reported.
            if (item.kind == WalkKind::File) seen += rel(item) + ";";
            return WalkStep::Continue;
        };
        walk_tree(dir / "root", cb);
        return seen;
    });
    // Owner access is needed again before the folder's contents can be deleted.
    fs::permissions(dir / "root/closed", fs::perms::owner_all);
    EXPECT_TRUE(out == "open/a.txt;z.txt;" || out == "z.txt;open/a.txt;") << out;
}

}  // namespace
}  // namespace orvex
