/*
 * Feeds plan_install a manifest and a list of local files and checks how it sorts them into
 * download, reuse and remove. The table test compares paths and their order only, so a second test
 * compares whole entries, where a lost size, digest or URL would show. That test also checks
 * local_file_from_manifest, which turns the same manifest into the entries of a marker.
 */
#include <gtest/gtest.h>

#include "content/install_plan.hpp"

namespace orvex {
namespace {

// As long as a SHA-256 in hex.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

ManifestFile mf(std::string path, std::uint64_t size, const std::string& sha) {
    return ManifestFile{std::move(path), size, sha, "https://cdn.orvex.example/x"};
}

std::vector<std::string> paths(const std::vector<ManifestFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

TEST(InstallPlanTest, SortsEveryManifestFileIntoDownloadOrReuse) {
    struct Case {
        const char* name;
        std::vector<ManifestFile> manifest;
        std::vector<LocalFile> local;
        std::vector<std::string> download, reuse, remove;
    };
    // A changed file is downloaded but not listed for removal, because its path is still in the
    // manifest. In the last case the manifest order is c, a, b, d and the local order b, c, so
    // reuse must read c, b. Byte order puts "B" (0x42) before "a" (0x61).
    const std::vector<Case> cases = {
        {"nothing local", {mf("a", 1, kA), mf("b", 2, kB)}, {}, {"a", "b"}, {}, {}},
        {"same path, digest and size", {mf("a", 1, kA)}, {{"a", 1, kA}}, {}, {"a"}, {}},
        {"same digest, other size", {mf("a", 1, kA)}, {{"a", 2, kA}}, {"a"}, {}, {}},
        {"same size, other digest", {mf("a", 1, kA)}, {{"a", 1, kB}}, {"a"}, {}, {}},
        {"letter case differs", {mf("Maps/a.bsp", 1, kA)}, {{"maps/a.bsp", 1, kA}}, {"Maps/a.bsp"}, {}, {"maps/a.bsp"}},
        {"unlisted local files sort byte-wise", {}, {{"b", 1, kA}, {"B", 1, kA}, {"a", 1, kA}, {"ab", 1, kA}}, {}, {}, {"B", "a", "ab", "b"}},
        {"the later of two entries decides", {mf("a", 1, kA)}, {{"a", 1, kA}, {"a", 1, kB}}, {"a"}, {}, {}},
        {"the later of two entries decides (reuse)", {mf("a", 1, kA)}, {{"a", 1, kB}, {"a", 1, kA}}, {}, {"a"}, {}},
        {"a duplicate unlisted path is removed once", {}, {{"x", 1, kA}, {"x", 2, kB}}, {}, {}, {"x"}},
        {"manifest order kept in both lists", {mf("c", 1, kA), mf("a", 1, kA), mf("b", 1, kA), mf("d", 1, kB)},
         {{"b", 1, kA}, {"c", 1, kA}}, {"a", "d"}, {"c", "b"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallPlan plan = plan_install(c.manifest, c.local);
        EXPECT_EQ(paths(plan.download), c.download);
        EXPECT_EQ(paths(plan.reuse), c.reuse);
        EXPECT_EQ(plan.remove, c.remove);
    }
}

TEST(InstallPlanTest, PlannedEntriesAreWholeCopiesAndTheMarkerListDropsUrls) {
    const std::vector<ManifestFile> manifest = {mf("maps/a.bsp", 7, kA), mf("b", 0, kB)};
    InstallPlan plan = plan_install(manifest, {{"b", 0, kB}});
    // An assertion that stops the test, since download[0] is read next. The empty file b shows
    // that size 0 can still match and be reused.
    ASSERT_EQ(plan.download.size(), 1u);
    EXPECT_EQ(plan.download[0], manifest[0]);
    EXPECT_EQ(plan.reuse[0], manifest[1]);
    EXPECT_EQ(local_file_from_manifest(manifest),
              (std::vector<LocalFile>{{"maps/a.bsp", 7, kA}, {"b", 0, kB}}));
}

}  // namespace
}  // namespace orvex
