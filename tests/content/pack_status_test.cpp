/*
 * Pins the reply of the list_content_packs command, which merges the service's catalogue with the
 * packs found on disk and gives each a status. Each test writes packs into the enabled and
 * disabled folders, sets what the service answers, then calls the command through the core and
 * reads the JSON. A service, game folder or free-space query that fails must not fail the command:
 * the reply then carries nulls, a reason text or a shorter list.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "content/pack_status.hpp"
#include "content_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::ContentCore;
using test::FakeReply;
using test::PackSpec;

// Exactly two files, so counts and sizes can be worked out by hand. The defaults make a local copy
// and a catalogue entry of the same key equal; a test changes the tree or the version where they
// should differ.
PackSpec pack(std::string key, std::string tree = "tree-1", std::string version = "1.0.0") {
    PackSpec p = test::sample_pack(std::move(key));
    p.files.resize(2);
    p.treeHash = std::move(tree);
    p.version = std::move(version);
    return p;
}

// The check is an EXPECT because GoogleTest's fatal assertions need a function that returns void.
// A failed call still prints its payload before the parse.
json listing(ContentCore& c) {
    auto r = c.core.call("list_content_packs");
    EXPECT_TRUE(r.ok) << r.payload;
    return json::parse(r.payload);
}

// key -> status, in reply order.
std::vector<std::pair<std::string, std::string>> statuses(const json& reply) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const json& p : reply["packs"]) out.emplace_back(p["key"], p["status"]);
    return out;
}

using Statuses = std::vector<std::pair<std::string, std::string>>;

TEST(PackStatusTest, StatusMatrixOnline) {
    ContentCore c;
    c.core.fs().free_bytes = 123'456'789;
    // Installed copies on disk.
    test::write_pack(c.enabled_dir("same"), pack("same", "tree-1", "0.9"));  // equal tree, older label
    // The status follows the tree hash and not the version label: "same" is installed although its
    // label is 0.9 against 1.0.0, while "old" is outdated although both labels are 1.0.0.
    test::write_pack(c.enabled_dir("old"), pack("old", "tree-0", "1.0.0"));  // equal label, other tree
    test::write_pack(c.disabled_dir("off"), pack("off", "tree-1"));
    test::write_pack(c.disabled_dir("offgone"), pack("offgone"));
    test::write_pack(c.enabled_dir("gone"), pack("gone"));
    test::write_pack(c.enabled_dir("both"), pack("both", "tree-1"));
    test::write_pack(c.disabled_dir("both"), pack("both", "tree-0"));
    // Entries that are not packs.
    test::write_pack(c.custom / "orvex-Upper", pack("Upper"));
    test::write_pack(c.custom / "orvex-nomarker", pack("nomarker"), false);
    test::write_pack(c.custom / "orvex-wrong", pack("other"));
    test::write_file(c.custom / "orvex-file", "a file with a pack's name");
    test::write_pack(c.core.home() / "elsewhere/orvex-linked", pack("linked"));
    fs::create_directory_symlink(c.core.home() / "elsewhere/orvex-linked", c.custom / "orvex-linked");
    ASSERT_EQ(::mkfifo((c.custom / "orvex-fifo").c_str(), 0644), 0);
    test::write_pack(c.custom / "orvex-", pack("x"));
    test::write_pack(c.custom / "hud", pack("hud"));

    PackSpec no_description = pack("new");
    // "same" is listed twice to show that duplicates are kept. "off" has another tree here than on
    // disk, yet disabled wins over outdated.
    json catalogue = test::catalogue_json({pack("same"), pack("old"), pack("off", "tree-9"), no_description, pack("both"), pack("same")});
    // Index 3 is "new", which checks that a missing description becomes an empty string.
    catalogue["packs"][3].erase("description");
    c.service.on("GET", "/api/content/packs", FakeReply::json(200, catalogue.dump()));

    // The guards are held in locals so that both operations are still running when the list is
    // asked for. Only the content: key may mark its pack as busy.
    auto guard = begin_operation(*c.core.app().state, "content:old");
    ASSERT_TRUE(guard);
    auto other = begin_operation(*c.core.app().state, "custom:entry:same");  // another area's key
    ASSERT_TRUE(other);

    json reply = listing(c);
    // Catalogue packs come first, in the catalogue's order, followed by those found only on disk.
    // Of these an enabled one is "removed", but a disabled one stays "disabled". "both" takes the
    // status of its enabled copy.
    EXPECT_EQ(statuses(reply), (Statuses{{"same", "installed"}, {"old", "outdated"}, {"off", "disabled"},
                                         {"new", "not_installed"}, {"both", "installed"}, {"same", "installed"},
                                         {"gone", "removed"}, {"offgone", "disabled"}}));
    EXPECT_EQ(reply["tf2Found"], true);
    EXPECT_EQ(reply["offlineReason"], nullptr);
    EXPECT_EQ(reply["freeSpace"], 123'456'789);

    const json& same = reply["packs"][0];
    EXPECT_EQ(same["name"], "Orvex Maps");
    EXPECT_EQ(same["remote"], test::catalogue_entry_json(pack("same")));
    EXPECT_EQ(same["local"]["version"], "0.9");
    EXPECT_EQ(same["local"]["size"], pack("same").files[0].content.size() + pack("same").files[1].content.size());
    EXPECT_EQ(same["local"]["fileCount"], 2);
    EXPECT_EQ(same["local"]["installedAt"], 1'700'000'000);
    EXPECT_EQ(same["busy"], false);
    EXPECT_EQ(reply["packs"][1]["busy"], true);
    EXPECT_EQ(reply["packs"][3]["description"], "");
    EXPECT_EQ(reply["packs"][3]["local"], nullptr);
    const json& gone = reply["packs"][6];
    EXPECT_EQ(gone["remote"], nullptr);
    EXPECT_EQ(gone["description"], "");
    EXPECT_EQ(gone["name"], "Orvex Maps");
    EXPECT_EQ(gone["local"]["treeHash"], "tree-1");
    std::vector<std::string> keys;
    // json is the ordered variant here, so this pins the order in which the keys are sent, not
    // just their names.
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"packs", "tf2Found", "offlineReason", "freeSpace"}));
    std::vector<std::string> entry_keys;
    for (auto it = same.begin(); it != same.end(); ++it) entry_keys.push_back(it.key());
    EXPECT_EQ(entry_keys, (std::vector<std::string>{"key", "name", "description", "remote", "local", "status", "busy"}));
    // The logged count is that of the catalogue entries, with the duplicate included and the packs
    // found only on disk left out.
    EXPECT_EQ(c.log_lines_with("content packs: 6 from " + c.service.origin()).size(), 1u);
    // The linked folder's marker was never read: the pack it points at is untouched and unlisted.
    EXPECT_TRUE(fs::exists(c.core.home() / "elsewhere/orvex-linked/.orvex-pack.json"));
}

TEST(PackStatusTest, OfflineListsWhatIsInstalled) {
    ContentCore c;
    test::write_pack(c.enabled_dir("maps"), pack("maps"));
    test::write_pack(c.disabled_dir("hud"), pack("hud"));
    test::write_pack(c.enabled_dir("both"), pack("both"));
    test::write_pack(c.disabled_dir("both"), pack("both"));
    c.service.on("GET", "/api/content/packs", FakeReply::json(503, R"({"code":"MAINTENANCE","message":"back soon"})"));
    json reply = listing(c);
    EXPECT_EQ(reply["offlineReason"], "back soon");
    // A multiset, because the order is left open while repeats matter: offline, "both" appears
    // once for each of its two copies, where the online list has a single entry.
    std::multiset<std::pair<std::string, std::string>> got;
    for (auto& s : statuses(reply)) got.insert(s);
    EXPECT_EQ(got, (std::multiset<std::pair<std::string, std::string>>{
                       {"maps", "installed"}, {"hud", "disabled"}, {"both", "installed"}, {"both", "disabled"}}));
    for (const json& p : reply["packs"]) EXPECT_EQ(p["remote"], nullptr);
    EXPECT_EQ(c.log_lines_with("cannot fetch content packs: back soon").size(), 1u);

    // A catalogue without "packs" is no catalogue either.
    c.service.on("GET", "/api/content/packs", FakeReply::json(200, R"({"items":[]})"));
    reply = listing(c);
    EXPECT_EQ(reply["offlineReason"], "network error: error decoding response body");
    // The four installed copies are still listed, so a malformed catalogue is handled like an
    // unreachable service.
    EXPECT_EQ(reply["packs"].size(), 4u);

    // A service message that echoes a whole request is shown to the player but cut in the log.
    const std::string echoed(5000, 'x');
    c.service.on("GET", "/api/content/packs", FakeReply::json(503, R"({"code":"MAINTENANCE","message":")" + echoed + R"("})"));
    reply = listing(c);
    EXPECT_EQ(reply["offlineReason"], echoed);
    auto logged = c.log_lines_with("cannot fetch content packs: xxx");
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_LT(logged[0].size(), 600u);
}

TEST(PackStatusTest, WithoutTf2EveryCataloguePackIsNotInstalled) {
    ContentCore c;
    test::write_pack(c.enabled_dir("maps"), pack("maps"));
    // This folder is never created, so no game is found and the pack written above cannot be seen,
    // which is why "maps" is reported as not installed.
    c.core.app().state->settings.write()->tf2Path = (c.core.home() / "no-tf2").string();
    c.serve_catalogue({pack("maps"), pack("hud")});
    json reply = listing(c);
    EXPECT_EQ(statuses(reply), (Statuses{{"maps", "not_installed"}, {"hud", "not_installed"}}));
    EXPECT_EQ(reply["tf2Found"], false);
    EXPECT_EQ(reply["freeSpace"], nullptr);
    EXPECT_EQ(reply["packs"][0]["local"], nullptr);

    // And with the service down too: nothing at all, and no failure.
    c.core.app().state->settings.write()->siteUrl = "http://127.0.0.1:9";
    reply = listing(c);
    EXPECT_EQ(reply["packs"], json::array());
    EXPECT_TRUE(reply["offlineReason"].get<std::string>().starts_with("network error: "));
    EXPECT_EQ(reply["tf2Found"], false);
}

TEST(PackStatusTest, SizesSaturateAndFreeSpaceFailureIsNull) {
    // The plain sum would wrap: UINT64_MAX - 1 plus 5 comes to 3. The summary has to stop at
    // UINT64_MAX instead of showing a huge pack as tiny.
    LocalPack p{"maps", "M", "1", "t", 0, {{"a", UINT64_MAX - 1, ""}, {"b", 5, ""}}};
    EXPECT_EQ(local_pack_summary(p).size, UINT64_MAX);
    EXPECT_EQ(local_pack_summary(p).fileCount, 2u);

    ContentCore c;
    c.serve_catalogue({});
    c.core.fs().before = [](const test::FsCall& call) -> std::optional<int> {
        // Only the free-space query fails, so the game must still be reported as found and just
        // the one field turns null.
        return call.op == test::FsOp::FreeSpace ? std::optional<int>(EIO) : std::nullopt;
    };
    json reply = listing(c);
    EXPECT_EQ(reply["freeSpace"], nullptr);
    EXPECT_EQ(reply["tf2Found"], true);
}

}  // namespace
}  // namespace orvex
