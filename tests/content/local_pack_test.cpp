/*
 * Pins down the marker that records an installed pack: its exact JSON text, what the strict parser
 * takes and refuses, which files on disk are read, and how a write reaches the disk. The text
 * tests run in memory through marker_text and parse_local_pack. The disk tests work in a temporary
 * folder and compare with marker_text output, so they lean on the golden-text test. The write
 * tests pass a FaultFileSystem whose after hook records calls and whose before hook makes a chosen
 * call fail.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "content/local_pack.hpp"
#include "content_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::FsCall;
using test::FsOp;

TEST(MarkerTest, GoldenBytes) {
    // The values are picked for escaping: quotes in the name, and a two-byte UTF-8 character
    // followed by a newline in the second path. In the expected text the quotes and the newline
    // are escaped, while the UTF-8 bytes stay as they are.
    LocalPack pack{"maps", "Orvex \"Maps\"", "1.0", "t1", 1'700'000'000,
                   {{"a/b.txt", 3, std::string(64, 'f')}, {"caf\xC3\xA9\n.txt", 0, std::string(64, '0')}}};
    // Compared byte for byte, so key order, two-space indentation and the lack of a final newline
    // are all part of the format.
    EXPECT_EQ(marker_text(pack),
              "{\n"
              "  \"key\": \"maps\",\n"
              "  \"name\": \"Orvex \\\"Maps\\\"\",\n"
              "  \"version\": \"1.0\",\n"
              "  \"treeHash\": \"t1\",\n"
              "  \"installedAt\": 1700000000,\n"
              "  \"files\": [\n"
              "    {\n"
              "      \"path\": \"a/b.txt\",\n"
              "      \"size\": 3,\n"
              "      \"sha256\": \"" + std::string(64, 'f') + "\"\n"
              "    },\n"
              "    {\n"
              "      \"path\": \"caf\xC3\xA9\\n.txt\",\n"
              "      \"size\": 0,\n"
              "      \"sha256\": \"" + std::string(64, '0') + "\"\n"
              "    }\n"
              "  ]\n"
              "}");
    pack.files.clear();
    const std::string empty = marker_text(pack);
    // An empty list stays on one line as [] instead of opening a block.
    EXPECT_TRUE(empty.ends_with("  \"files\": []\n}")) << empty;
    // Round trip: the text written for an empty file list must parse back to an equal pack.
    EXPECT_EQ(parse_local_pack(marker_text(pack)), pack);
}

TEST(MarkerTest, StrictRead) {
    const std::string sha(64, 'a');
    // Numbers come in as text so that a case can splice in what a C++ integer could not hold, such
    // as 1e3, null or a value past 64 bits. The extra text lands just before installedAt and must
    // bring its own trailing comma.
    auto marker = [&](std::string installed_at, std::string size, std::string extra = "") {
        return R"({"key":"maps","name":"M","version":"1","treeHash":"t",)" + extra + R"("installedAt":)" + installed_at +
               R"(,"files":[{"path":"a","size":)" + size + R"(,"sha256":")" + sha + R"("}]})";
    };
    EXPECT_TRUE(parse_local_pack(marker("5", "1")));
    EXPECT_TRUE(parse_local_pack(marker("5", "1", R"("future":{"x":[1,2]},)")));  // unknown keys are ignored
    // Whitespace after the closing brace is allowed; the refused list below shows that other
    // trailing text is not.
    EXPECT_TRUE(parse_local_pack(marker("5", "1") + " \n\t"));
    // This is 2^64 - 1, the largest unsigned 64-bit value; the list below holds the next number
    // up, which must be refused.
    EXPECT_TRUE(parse_local_pack(marker("18446744073709551615", "0")));
    // 1.0 and 1e3 are whole in value but written as floating point, so they are refused like 1.5.
    // The run of 100,000 opening brackets must come back as an ordinary refusal, where a parser
    // recursing without a limit could exhaust the stack.
    const std::vector<std::string> refused = {
        marker("5", "-1"),
        marker("5", "1.5"),
        marker("5", "1.0"),
        marker("5", "1e3"),
        marker("-5", "1"),
        marker("18446744073709551616", "1"),
        marker("\"5\"", "1"),
        marker("null", "1"),
        marker("5", "1", R"("key":"maps",)"),  // a key given twice
        marker("5", "1") + "x",
        marker("5", "1") + "{}",
        R"({"key":"maps","name":"M","version":"1","treeHash":"t","files":[]})",  // no installedAt
        R"({"key":"maps","name":"M","version":"1","treeHash":"t","installedAt":1,"files":[{"path":"a","size":1}]})",
        R"({"key":"maps","name":"M","version":"1","treeHash":"t","installedAt":1,"files":{}})",
        "[]",
        "",
        std::string(100'000, '['),
    };
    // The failure message is cut to 200 characters, because one of the texts is 100,000 long.
    for (const std::string& text : refused) EXPECT_FALSE(parse_local_pack(text)) << text.substr(0, 200);
}

TEST(MarkerTest, ReadsOnlyARegularFileInARealFolder) {
    test::TempDir dir;
    const LocalPack pack = test::marker_of(test::sample_pack());
    test::write_file(dir / "pack/.orvex-pack.json", marker_text(pack));
    // The baseline for the refusals below: the same marker text is accepted when it sits in a
    // plain file in a plain folder.
    EXPECT_EQ(read_local_pack(dir / "pack"), pack);
    EXPECT_FALSE(read_local_pack(dir / "missing"));

    // A link as the folder or as the marker is not followed.
    fs::create_directory_symlink(dir / "pack", dir / "linked");
    // The link leads to the folder that was just read successfully, so only the link itself can
    // cause the refusal.
    EXPECT_FALSE(read_local_pack(dir / "linked"));
    test::write_file(dir / "elsewhere.json", marker_text(pack));
    fs::create_directories(dir / "pack2");
    fs::create_symlink(dir / "elsewhere.json", dir / "pack2/.orvex-pack.json");
    EXPECT_FALSE(read_local_pack(dir / "pack2"));

    // A FIFO in the marker's place is never opened (an open would block here).
    fs::create_directories(dir / "pack3");
    // Must succeed before going on: with no FIFO in place the read would fail as for a missing
    // marker and prove nothing.
    ASSERT_EQ(::mkfifo((dir / "pack3/.orvex-pack.json").c_str(), 0644), 0);
    EXPECT_FALSE(read_local_pack(dir / "pack3"));
    // A folder in its place, and a marker too large to be one.
    fs::create_directories(dir / "pack4/.orvex-pack.json");
    EXPECT_FALSE(read_local_pack(dir / "pack4"));
    test::write_file(dir / "pack5/.orvex-pack.json", marker_text(pack));
    // Growing the file keeps the valid marker text at its start and fills the rest with zero
    // bytes, ending one byte past the limit.
    fs::resize_file(dir / "pack5/.orvex-pack.json", kMaxMarkerBytes + 1);
    EXPECT_FALSE(read_local_pack(dir / "pack5"));
}

TEST(MarkerTest, WriteFlushesTheTemporaryFileBeforeTheRename) {
    test::TempDir dir;
    test::FaultFileSystem fs;
    std::vector<std::string> steps;
    // Only file names are recorded, so the random temporary folder does not show up in the
    // expected list. Any other kind of call is logged as "other", so an extra reported step also
    // breaks the comparison.
    fs.after = [&](const FsCall& call, bool ok) {
        std::string what = call.op == FsOp::Open ? "open " + call.path.filename().string()
                           : call.op == FsOp::Fsync ? "fsync"
                           : call.op == FsOp::Rename ? "rename " + call.path.filename().string() + " " + call.target.filename().string()
                                                     : "other";
        steps.push_back(what + (ok ? "" : " failed"));
    };
    // Before :: the compiler looks up only namespaces and types, so fs:: still means
    // std::filesystem although a local variable is also called fs. This setup bypasses the fault
    // layer and leaves no entry in steps.
    fs::create_directories(dir / "pack");
    test::write_file(dir / "pack/.orvex-pack.json", "old");
    LocalPack pack = test::marker_of(test::sample_pack());
    ASSERT_TRUE(write_local_pack(fs, dir / "pack", pack));
    // The order matters for a crash: syncing the temporary file first means the final name cannot
    // come to point at content that was not yet flushed. Opening and syncing the folder afterwards
    // makes the rename itself durable.
    EXPECT_EQ(steps, (std::vector<std::string>{"open .orvex-pack.json.tmp", "fsync",
                                               "rename .orvex-pack.json.tmp .orvex-pack.json", "open pack", "fsync"}));
    EXPECT_EQ(test::read_text(dir / "pack/.orvex-pack.json"), marker_text(pack));
    EXPECT_FALSE(fs::exists(dir / "pack/.orvex-pack.json.tmp"));
}

TEST(MarkerTest, FailedWritesLeaveTheOldMarker) {
    test::TempDir dir;
    test::write_file(dir / "pack/.orvex-pack.json", "old");
    const LocalPack pack = test::marker_of(test::sample_pack());
    struct Case {
        FsOp op;
        int error;
        std::string code;
    };
    // The two rename cases separate the codes: EBUSY is reported as IN_USE, while EXDEV falls
    // under the general IO code like the open and fsync errors.
    for (const Case& c : {Case{FsOp::Open, ENOSPC, "IO"}, Case{FsOp::Fsync, EIO, "IO"}, Case{FsOp::Rename, EXDEV, "IO"},
                          Case{FsOp::Rename, EBUSY, "IN_USE"}}) {
        test::FaultFileSystem fs;
        fs.before = [&](const FsCall& call) -> std::optional<int> {
            // Fails every call of the chosen kind. For Fsync the first one hit is the sync of the
            // temporary file, which comes before the rename, so the old marker is still in place.
            if (call.op == c.op) return c.error;
            return std::nullopt;
        };
        auto written = write_local_pack(fs, dir / "pack", pack);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code(), c.code);
        // The old content is not a valid marker, so it is compared as raw text rather than parsed.
        EXPECT_EQ(test::read_text(dir / "pack/.orvex-pack.json"), "old");
    }
}

TEST(MarkerTest, NewMarkerTakesTheManifestHeader) {
    Manifest m;
    m.key = "maps";
    m.name = "Maps";
    m.description = "not kept";
    m.version = "2";
    m.treeHash = "t2";
    // Whole seconds taken before the call, so a later timestamp in seconds cannot be smaller;
    // equality is normal when both fall in the same second.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    LocalPack p = new_local_pack(m, {{"a", 1, std::string(64, 'a')}});
    EXPECT_EQ(p.key, "maps");
    EXPECT_EQ(p.name, "Maps");
    EXPECT_EQ(p.version, "2");
    EXPECT_EQ(p.treeHash, "t2");
    EXPECT_GE(p.installedAt, static_cast<std::uint64_t>(before));
    EXPECT_EQ(p.files.size(), 1u);
}

}  // namespace
}  // namespace orvex
