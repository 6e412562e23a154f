/*
 * Checks how a manifest is parsed and then judged, and how its file paths are vetted and joined to
 * a folder. Most cases start from a valid document built by file_entry and with_files, change it,
 * and send it through read, which runs parse_manifest and then check_manifest; message_of turns
 * the outcome into one comparable string. Shape errors carry the code JSON, rule errors INVALID or
 * UNSAFE_PATH. The first broken rule decides the message, so several cases break two rules at once
 * to pin the order.
 */
#include <gtest/gtest.h>

#include "content/manifest.hpp"
#include "content_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The document is dumped to text first, so the parser under test reads real JSON instead of the
// in-memory value. The rules run only on a manifest that parsed, and the key stands for the pack
// that was asked for.
Result<Manifest> read(const json& doc, std::string_view key = "maps") {
    auto m = parse_manifest(doc.dump());
    if (!m) return m;
    if (auto checked = check_manifest(*m, key); !checked) return fail(checked.error());
    return m;
}

std::string message_of(const Result<Manifest>& r) { return r ? std::string("ok") : r.error().code() + ": " + r.error().message(); }

// The defaults make an entry that passes the digest and URL rules. Size is unsigned here, so cases
// needing -1 or 1.5 overwrite the field afterwards.
json file_entry(std::string path, std::uint64_t size, std::string url = "https://cdn.orvex.example/f") {
    json f = json::object();
    f["path"] = std::move(path);
    f["size"] = size;
    f["sha256"] = std::string(64, 'a');
    f["url"] = std::move(url);
    return f;
}

// Keeps totalSize equal to the sum of the sizes, so a document adds up unless a case changes it
// later. fileCount is not adjusted to the list, which is harmless because a differing count is
// accepted.
json with_files(std::vector<json> files) {
    json m = test::catalogue_entry_json(test::PackSpec{});
    std::uint64_t total = 0;
    // Summed before the list is moved into the document.
    for (const json& f : files) total += f["size"].get<std::uint64_t>();
    m["totalSize"] = total;
    m["files"] = std::move(files);
    return m;
}

TEST(ManifestTest, ReadsTheSampleAndKeepsEveryField) {
    const test::PackSpec pack = test::sample_pack();
    json doc = test::manifest_json(pack);
    // An unknown key must not make the read fail.
    doc["extra"] = {{"ignored", true}};
    auto m = read(doc);
    ASSERT_TRUE(m) << message_of(m);
    EXPECT_EQ(m->key, "maps");
    EXPECT_EQ(m->name, pack.name);
    EXPECT_EQ(m->description, pack.description);
    EXPECT_EQ(m->version, pack.version);
    EXPECT_EQ(m->treeHash, pack.treeHash);
    EXPECT_EQ(m->fileCount, pack.files.size());
    EXPECT_EQ(m->publishedAt, pack.publishedAt);
    ASSERT_EQ(m->files.size(), pack.files.size());
    // Checking by index also shows that the files keep the order of the document.
    EXPECT_EQ(m->files[1].path, "maps/pl_orvex.bsp");
    EXPECT_EQ(m->files[1].size, 70'003u);
    // The digest is worked out from the sample's content, so it is compared with a real hash and
    // not a filler value.
    EXPECT_EQ(m->files[1].sha256, test::sha256_hex(pack.files[1].content));
}

TEST(ManifestTest, ShapeOfTheDocument) {
    json base = with_files({});
    struct Case {
        std::string name;
        std::function<void(json&)> change;
        std::string expected;  // "ok", or the start of the error
    };
    // A description may be missing, but null counts as a wrong type. An integer of -1 is an
    // invalid value, whereas 1.5 is an invalid type. A total of 0.0 equals the empty list's sum,
    // yet is refused because it is written as floating point.
    const std::vector<Case> cases = {
        {"empty list, total 0", [](json&) {}, "ok"},
        {"no description", [](json& m) { m.erase("description"); }, "ok"},
        {"fileCount that differs", [](json& m) { m["fileCount"] = 7; }, "ok"},
        {"null description", [](json& m) { m["description"] = nullptr; }, "JSON: invalid JSON: invalid type: null, expected a string"},
        {"no name", [](json& m) { m.erase("name"); }, "JSON: invalid JSON: missing field `name`"},
        {"publishedAt a number", [](json& m) { m["publishedAt"] = 5; }, "JSON: invalid JSON: invalid type: integer `5`, expected a string"},
        {"negative size", [](json& m) { m["files"] = json::array({file_entry("a", 0)}); m["files"][0]["size"] = -1; }, "JSON: invalid JSON: invalid value: integer `-1`, expected u64"},
        {"fractional size", [](json& m) { m["files"] = json::array({file_entry("a", 0)}); m["files"][0]["size"] = 1.5; }, "JSON: invalid JSON: invalid type: floating point"},
        {"float total", [](json& m) { m["totalSize"] = 0.0; }, "JSON: invalid JSON: invalid type: floating point"},
        {"file without url", [](json& m) { m["files"] = json::array({file_entry("a", 0)}); m["files"][0].erase("url"); }, "JSON: invalid JSON: missing field `url` at line"},
        {"files not a list", [](json& m) { m["files"] = json::object(); }, "JSON: invalid JSON: invalid type: a map, expected a sequence"},
        {"a file that is no object", [](json& m) { m["files"] = json::array({1}); }, "JSON: invalid JSON: invalid type: integer `1`, expected a map"},
        {"not an object", [](json& m) { m = json::array(); }, "JSON: invalid JSON: invalid type: a sequence, expected a map"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so one change does not leak into the next.
        json doc = base;
        c.change(doc);
        // Compares only the start, because parser messages can go on with a position, as the "at
        // line" in the missing url case shows.
        EXPECT_TRUE(message_of(read(doc)).starts_with(c.expected)) << c.name << ": " << message_of(read(doc));
    }
    // What the strict reader refuses on its own.
    for (std::string text : {std::string(R"({"key":"maps","key":"maps"})"), base.dump() + " x", std::string(200'000, '['),
                             base.dump().substr(0, 20), std::string(R"({"totalSize": 18446744073709551616})")}) {
        // Calls the parser alone, so these refusals cannot come from the manifest rules. The last
        // number is 2^64, one more than an unsigned 64-bit value holds; the 20-character text is a
        // document cut short.
        auto m = parse_manifest(text);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().code(), "JSON") << text.substr(0, 60);
    }
}

// Unlike the shape test, this one compares whole messages. The order it holds is: form of the key,
// number of files, the checks on each file in list order, then the declared total, file and folder
// clashes, and last the match with the requested key.
TEST(ManifestTest, RulesInTheirOrder) {
    const std::string url = "https://cdn.orvex.example/f";
    struct Case {
        std::string name;
        json doc;
        std::string expected;
    };
    // Makes n distinct names, f0 upwards, of one byte each, so the count limit is tested without
    // meeting the duplicate or size rules.
    auto many = [&](std::size_t n) {
        std::vector<json> files;
        for (std::size_t i = 0; i < n; ++i) files.push_back(file_entry("f" + std::to_string(i), 1));
        return with_files(std::move(files));
    };
    // The path is unacceptable too, yet the key's message is expected, which shows that the key is
    // looked at before the files.
    json bad_key = with_files({file_entry("../x", 1)});
    bad_key["key"] = "Maps";
    json other_key = with_files({file_entry("a", 1)});
    other_key["key"] = "hud";
    json bad_total = with_files({file_entry("a", 5)});
    bad_total["totalSize"] = 4;
    json bad_sha = with_files({file_entry("a", 1)});
    // Has the right length, but the digest must be in lower-case hex.
    bad_sha["files"][0]["sha256"] = std::string(64, 'A');
    json short_sha = with_files({file_entry("a", 1)});
    short_sha["files"][0]["sha256"] = std::string(63, 'a');
    // 2^32 bytes, the largest size a single file may have and one more than 32 bits can hold.
    const std::uint64_t four_gib = 4'294'967'296;
    json full = with_files({});
    // Sixteen files at the single-file limit come to 68,719,476,736 bytes, which is exactly the 64
    // GiB allowed for a pack.
    for (int i = 0; i < 16; ++i) full["files"].push_back(file_entry("f" + std::to_string(i), four_gib));
    full["totalSize"] = 16 * four_gib;
    json over = full;
    over["files"].push_back(file_entry("last", 1));
    // The declared total matches the list here, so the refusal can come only from the limit on the
    // whole pack.
    over["totalSize"] = 16 * four_gib + 1;

    // Lambdas called on the spot add a second fault to a copy of a document. For example, 20,001
    // files with /abs among them must report the count, so counting precedes the path checks.
    // Paths are compared without regard to case: a duplicate is named as its second entry spells
    // it, while a clash such as A/B against a/b/c/d is reported in lower case as a/b. In "total
    // before clash" the sizes add up to 2 but 3 is declared, and that is reported first.
    const std::vector<Case> cases = {
        // the key rule comes first, before any file
        {"key breaks the rule", bad_key, "UNSAFE_PATH: unsafe path rejected: Maps"},
        {"20,000 files", many(20'000), "ok"},
        {"20,001 files, one of them unsafe", [&] { json m = many(20'001); m["files"][0]["path"] = "/abs"; return m; }(),
         "INVALID: invalid input: pack has more than 20000 files"},
        // per file: path, digest, URL, size, total, duplicate
        {"unsafe path before a bad digest", [&] { json m = bad_sha; m["files"][0]["path"] = "a/../b"; return m; }(),
         "UNSAFE_PATH: unsafe path rejected: a/../b"},
        {"upper-case digest", bad_sha, "INVALID: invalid input: bad sha256 for a"},
        {"63-digit digest", short_sha, "INVALID: invalid input: bad sha256 for a"},
        {"digest before URL", [&] { json m = bad_sha; m["files"][0]["url"] = "http://x"; return m; }(),
         "INVALID: invalid input: bad sha256 for a"},
        {"URL names the path, not the URL", with_files({file_entry("maps/a.bsp", 1, "https://127.0.0.1/a")}),
         "INVALID: invalid input: bad URL for maps/a.bsp"},
        {"URL before size", with_files({file_entry("a", four_gib + 1, "http://x")}), "INVALID: invalid input: bad URL for a"},
        {"4 GiB passes", with_files({file_entry("a", four_gib)}), "ok"},
        {"one byte more", with_files({file_entry("big.vpk", four_gib + 1)}), "INVALID: invalid input: big.vpk is too large"},
        {"64 GiB passes", full, "ok"},
        {"one byte more in all", over, "INVALID: invalid input: pack is too large"},
        {"duplicate in another case", with_files({file_entry("maps/A.bsp", 1), file_entry("MAPS/a.BSP", 1)}),
         "INVALID: invalid input: duplicate path MAPS/a.BSP"},
        {"duplicate before a later unsafe path", with_files({file_entry("a", 1), file_entry("a", 1), file_entry("/b", 1)}),
         "INVALID: invalid input: duplicate path a"},
        {"marker name", with_files({file_entry(".ORVEX-pack.json", 1)}), "UNSAFE_PATH: unsafe path rejected: .ORVEX-pack.json"},
        // after the list
        {"sizes that do not add up", bad_total, "INVALID: invalid input: manifest size does not match its file list"},
        {"a file that is also a folder", with_files({file_entry("Materials", 1), file_entry("materials/x.vtf", 1)}),
         "INVALID: invalid input: materials is both a file and a folder"},
        {"deeper clash", with_files({file_entry("a/b/c/d", 1), file_entry("A/B", 1)}),
         "INVALID: invalid input: a/b is both a file and a folder"},
        {"total before clash", [&] { json m = with_files({file_entry("a", 1), file_entry("a/b", 1)}); m["totalSize"] = 3; return m; }(),
         "INVALID: invalid input: manifest size does not match its file list"},
        {"another key, last of all", other_key, "INVALID: invalid input: manifest key mismatch"},
        {"another key after a clash", [&] { json m = with_files({file_entry("a", 1), file_entry("a/b", 1)}); m["key"] = "hud"; return m; }(),
         "INVALID: invalid input: a is both a file and a folder"},
    };
    // Each document is read with the default key "maps", which is why a manifest for "hud" is a
    // mismatch.
    for (const Case& c : cases) EXPECT_EQ(message_of(read(c.doc)), c.expected) << c.name;
}

TEST(ManifestTest, PathRule) {
    // Near misses that must pass: con1 and comx are not device names, lpt lacks its digit, and
    // .partial and .tmp1 only begin like the refused endings. A space at the start of a component
    // is allowed; one at its end is not.
    for (const char* path : {"a", "maps/pl_orvex.bsp", "Materials/Walls/Brick (old)+[v2]_x-y.vtf", "a b/c d.txt",
                             "con1.txt", "lpt.txt", "x.partial", "x.tmp1", "comx/a", "a.b.c", " leading/ space"})
        EXPECT_TRUE(is_safe_manifest_path(path)) << path;
    // 240 characters is the longest path accepted; the list below begins its length check at 241.
    const std::string longest(240, 'a');
    EXPECT_TRUE(is_safe_manifest_path(longest));
    // The rules hold for every component, not just the last: a/aux/b, a./b and "a /b" are refused
    // in the middle of a path. Windows device names count in either case and with an extension, as
    // in nul.txt and COM1.vtf. The string with a zero byte needs its explicit length of 3; without
    // it construction would stop at the zero and give "a", which is accepted.
    for (std::string path : {std::string(""), std::string(241, 'a'), std::string("/etc/passwd"), std::string("a/../b"),
                             std::string(".."), std::string("./a"), std::string("a/./b"), std::string("a//b"),
                             std::string("a/"), std::string(".hidden"), std::string("a/.orvex-pack.json"),
                             std::string("a\\b"), std::string("C:/a"), std::string("a:b"), std::string("x.part"),
                             std::string("x.PART"), std::string("dir/x.Tmp"), std::string("a./b"), std::string("a /b"),
                             std::string("b."), std::string("con"), std::string("nul.txt"), std::string("COM1.vtf"),
                             std::string("lpt9"), std::string("a/aux/b"), std::string("caf\xC3\xA9"),
                             std::string("a#b"), std::string("a%20b"), std::string("a\tb"), std::string("a\0b", 3),
                             std::string("a*"), std::string("a?"), std::string("~a")})
        EXPECT_FALSE(is_safe_manifest_path(path)) << path;
}

TEST(ManifestTest, JoinUsesComponentsAndRefusesUnsafePaths) {
    // The base is an absolute path and is accepted as given; the path rule applies to the second
    // argument, where a leading slash would be refused.
    auto joined = join_manifest_path("/games/tf/custom/orvex-maps", "maps/sub/a.bsp");
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, fs::path("/games/tf/custom/orvex-maps/maps/sub/a.bsp"));
    // Joined blindly, the two parent steps would lead out of the base folder. The error quotes the
    // path as it was passed in, without the base.
    auto refused = join_manifest_path("/base", "../../etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "UNSAFE_PATH");
    EXPECT_EQ(refused.error().message(), "unsafe path rejected: ../../etc/passwd");
}

}  // namespace
}  // namespace orvex
