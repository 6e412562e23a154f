#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "custom/custom_fixture.hpp"
#include "custom/vpk_directory.hpp"

namespace orvex {
namespace {

using test::vpk_file;
using test::vpk_tree;
using Kind = VpkError::Kind;

const std::string kSignature("\x34\x12\xAA\x55", 4);

std::string header(std::uint32_t version, std::uint32_t tree_size) {
    std::string out = kSignature;
    for (std::uint32_t v : {version, tree_size})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Reads the bytes from an allocation of exactly their size: a std::string keeps a NUL
// and often spare room after its end, where a read past the end goes unseen, while
// one byte past this buffer is a read past its allocation (which AddressSanitizer reports).
VpkPaths read_exact(std::string_view bytes, const VpkLimits& limits = {}) {
    auto copy = std::make_unique_for_overwrite<char[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return read_vpk_directory(std::string_view(copy.get(), bytes.size()), limits);
}

std::string describe(const VpkPaths& r) {
    if (!r) return r.error().debug();
    std::string out;
    for (std::string_view p : r.value()) {
        out += p;
        out += ';';
    }
    return out;
}

TEST(VpkDirectoryTest, BytesTable) {
    const std::string barrel = vpk_tree({{"VMT", {{"materials/models", {{"Barrel"}}}}}, {" ", {{" ", {{"ReadMe"}}}}}});
    const std::string slashes = vpk_tree({{"vmt", {{"/materials/", {{"x"}}}, {"/", {{"y"}}}, {"a\\b", {{"z"}}}}}});
    const std::string preload = vpk_tree({{"txt", {{"cfg", {{"first", 4}, {"second"}}}}}});
    const std::string bad_utf8 = vpk_tree({{"vtf", {{"Mat\xFF", {{"N\xC3"}}}}}});
    const std::string one_file = vpk_tree({{"vmt", {{"a", {{"b"}}}}}});
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", "NotVpk"},
        {"three bytes of the signature", kSignature.substr(0, 3), "NotVpk"},
        {"a ZIP archive", "PK\x03\x04" + std::string(40, '\0'), "NotVpk"},
        {"signature only", kSignature, "Corrupt"},
        {"eleven bytes with the signature", header(1, 0).substr(0, 11), "Corrupt"},
        {"version 3", header(3, 1) + std::string(1, '\0'), "Corrupt"},
        {"version 0", header(0, 1) + std::string(1, '\0'), "Corrupt"},
        {"tree size 0", header(1, 0), "Corrupt"},
        {"tree is one NUL", header(1, 1) + std::string(1, '\0'), ""},
        {"version 2 header cut short", header(2, 1) + std::string(10, '\0'), "Corrupt"},
        {"version 2 with one file", vpk_file(2, one_file), "a/b.vmt;"},
        {"tree size past the end", vpk_file(1, one_file, static_cast<std::uint32_t>(one_file.size() + 1)), "Corrupt"},
        {"tree cut inside a name", vpk_file(1, one_file.substr(0, 6), 6), "Corrupt"},
        // The tree, and with it the buffer, ends 4 bytes into the file's 18-byte record.
        {"record cut short", vpk_file(1, one_file.substr(0, 12), 12), "Corrupt"},
        {"no closing extension", vpk_file(1, one_file.substr(0, one_file.size() - 1)), "Corrupt"},
        {"paths, root and no extension", vpk_file(1, barrel), "materials/models/barrel.vmt;readme;"},
        {"slashes trimmed, backslash kept", vpk_file(2, slashes), "materials/x.vmt;/y.vmt;a\\b/z.vmt;"},
        {"preload bytes skipped", vpk_file(1, preload), "cfg/first.txt;cfg/second.txt;"},
        {"invalid UTF-8 replaced, then lower-cased", vpk_file(1, bad_utf8), "mat\xEF\xBF\xBD/n\xEF\xBF\xBD.vtf;"},
        {"bytes after the tree ignored", vpk_file(1, one_file) + "trailing", "a/b.vmt;"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(read_exact(c.bytes)), c.expected) << c.what;
}

TEST(VpkDirectoryTest, PreloadRunningPastTheTreeIsCorrupt) {
    std::string tree = vpk_tree({{"vmt", {{"a", {{"b", 500}}}}}});
    tree.resize(tree.size() - 500 + 10);  // the preload claims more than the tree holds
    EXPECT_EQ(describe(read_exact(vpk_file(1, tree))), "Corrupt");
}

TEST(VpkDirectoryTest, ExpansionIsCapped) {
    // One long path shared by many short names: a small tree that would expand to
    // gigabytes of path text.
    test::VpkFolder big{std::string(3000, 'p'), {}};
    for (int i = 0; i < 30000; ++i) big.names.push_back({"n" + std::to_string(i)});
    const std::string bytes = vpk_file(2, vpk_tree({{"vmt", {big}}}));
    ASSERT_LT(bytes.size(), 1'000'000u);
    EXPECT_EQ(describe(read_exact(bytes)), "Corrupt");
    VpkLimits roomy;
    roomy.max_total_bytes = 1ull << 30;
    auto all = read_exact(bytes, roomy);
    ASSERT_TRUE(all) << all.error().debug();
    EXPECT_EQ(all->size(), 30000u);

    // One path longer than any real archive has.
    const std::string long_path = vpk_file(1, vpk_tree({{"vmt", {{std::string(5000, 'q'), {{"x"}}}}}}));
    EXPECT_EQ(describe(read_exact(long_path)), "Corrupt");
    VpkLimits tight;
    tight.max_path_bytes = 5006;
    EXPECT_TRUE(read_exact(long_path, tight));
}

TEST(VpkDirectoryTest, LoadingFiles) {
    test::TempDir dir;
    auto put = [&](const char* name, const std::string& bytes) {
        test::write_file(dir / name, bytes);
        return dir / name;
    };
    EXPECT_EQ(describe(load_vpk_directory(put("empty.vpk", ""))), "NotVpk");
    EXPECT_EQ(describe(load_vpk_directory(put("short.vpk", header(1, 0).substr(0, 11)))), "NotVpk");
    EXPECT_EQ(describe(load_vpk_directory(put("zip.vpk", "PK\x03\x04 and more bytes"))), "NotVpk");
    EXPECT_EQ(describe(load_vpk_directory(put("good_dir.vpk", test::vpk_with_paths({"materials/A.vmt", "cfg/b.cfg"})))),
              "materials/a.vmt;cfg/b.cfg;");
    EXPECT_EQ(describe(load_vpk_directory(dir / "missing.vpk")), "Io(NotFound)");
    std::filesystem::create_directory(dir / "folder.vpk");
    EXPECT_EQ(describe(load_vpk_directory(dir / "folder.vpk")), "Io(IsADirectory)");

    // The header's tree size decides before anything else is read.
    EXPECT_EQ(describe(load_vpk_directory(put("huge.vpk", header(1, kMaxVpkTreeSize + 1)))), "Corrupt");
    // A claim bigger than the file is not believed: the file is short, so the tree is cut.
    EXPECT_EQ(describe(load_vpk_directory(put("claims.vpk", header(1, kMaxVpkTreeSize) + std::string(1, '\0')))),
              "Corrupt");

    // Neither a FIFO nor a device is opened.
    ASSERT_EQ(::mkfifo((dir / "fifo.vpk").c_str(), 0644), 0);
    EXPECT_EQ(describe(load_vpk_directory(dir / "fifo.vpk")), "NotVpk");
    EXPECT_EQ(describe(load_vpk_directory("/dev/zero")), "NotVpk");
    std::filesystem::create_symlink(dir / "good_dir.vpk", dir / "link_dir.vpk");
    EXPECT_EQ(describe(load_vpk_directory(dir / "link_dir.vpk")), "materials/a.vmt;cfg/b.cfg;");
}

TEST(VpkDirectoryTest, LargestTreeIsAccepted) {
    test::TempDir dir;
    std::string bytes = header(1, kMaxVpkTreeSize);
    bytes += std::string(kMaxVpkTreeSize, '\0');  // an empty tree and padding
    test::write_file(dir / "max.vpk", bytes);
    auto r = load_vpk_directory(dir / "max.vpk");
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace orvex
