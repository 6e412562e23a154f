#include <gtest/gtest.h>

#include <sys/stat.h>

#include "content/progress.hpp"
#include "content_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::ContentCore;
using test::FakeReply;
using test::PackSpec;

struct Verify : ContentCore {
    PackSpec pack = test::sample_pack();
    Verify() { serve_manifest(pack); }
    Reply run(std::string key = "maps") { return core.call("verify_content_pack", {{"key", key}}); }
    json report() {
        auto r = run();
        EXPECT_TRUE(r.ok) << r.payload;
        return json::parse(r.payload);
    }
};

std::vector<std::string> sorted(json list) {
    std::vector<std::string> out = list.get<std::vector<std::string>>();
    std::sort(out.begin(), out.end());
    return out;
}

TEST(VerifyTest, AnIntactPackWithEventsPerFile) {
    Verify v;
    test::write_pack(v.enabled_dir("maps"), v.pack);
    json report = v.report();
    EXPECT_EQ(report.dump(),
              R"({"key":"maps","ok":true,"checked":5,"missing":[],"corrupted":[],"extra":[]})");
    EXPECT_EQ(v.phases(), (std::vector<std::string>{"fetching", "verifying", "verifying", "verifying", "verifying",
                                                    "verifying", "done"}));
    auto events = v.progress();
    std::uint64_t total = 0;
    for (const auto& f : v.pack.files) total += f.content.size();
    EXPECT_EQ(events[2]["filesDone"], 2);
    EXPECT_EQ(events[2]["filesTotal"], 5);
    EXPECT_EQ(events[2]["bytesDone"], v.pack.files[0].content.size() + v.pack.files[1].content.size());
    EXPECT_EQ(events[5]["bytesDone"], total);
    EXPECT_EQ(events[5]["bytesTotal"], total);
    EXPECT_EQ(events.back(), content_progress_json(new_content_progress("maps", ContentPhase::Done)));
    // The key left the registry before the reply.
    EXPECT_TRUE(running_operation_keys(*v.core.app().state).empty());
}

TEST(VerifyTest, MissingCorruptedAndExtraFiles) {
    Verify v;
    const fs::path dir = v.enabled_dir("maps");
    test::write_pack(dir, v.pack);
    fs::remove(dir / "readme.txt");                                      // missing
    fs::remove(dir / "sound/empty.wav");
    fs::create_directories(dir / "sound/empty.wav");                     // a folder where a file should be
    std::string changed = v.pack.files[1].content;
    changed[100] ^= 1;
    test::write_file(dir / "maps/pl_orvex.bsp", changed);               // one byte differs, same size
    test::write_file(dir / "maps/cp_orvex (final).bsp", "control point");  // one byte short
    test::write_file(dir / "notes.txt", "the player's own");             // extra
    test::write_file(dir / "maps/.orvex-pack.json", "a marker below the root is an ordinary file");
    test::write_file(dir / "MAPS/pl_orvex.bsp", "another case is another file here");
    test::write_file(v.core.home() / "outside.txt", "outside");
    fs::create_symlink(v.core.home() / "outside.txt", dir / "link.txt");  // a link is not listed
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);               // nor is a FIFO

    json report = v.report();
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["checked"], 5);
    EXPECT_EQ(report["missing"], json::array({"readme.txt", "sound/empty.wav"}));
    EXPECT_EQ(report["corrupted"], json::array({"maps/pl_orvex.bsp", "maps/cp_orvex (final).bsp"}));
    EXPECT_EQ(sorted(report["extra"]), (std::vector<std::string>{"MAPS/pl_orvex.bsp", "maps/.orvex-pack.json", "notes.txt"}));
    EXPECT_EQ(v.phases().back(), "done");
}

TEST(VerifyTest, LinksAndSpecialFilesInThePackAreNeverFollowedOrOpened) {
    Verify v;
    const fs::path dir = v.enabled_dir("maps");
    test::write_pack(dir, v.pack);
    // A file replaced by a link to a correct copy outside, a folder replaced by a
    // link to a correct folder outside, and a FIFO in a file's place (opening it would hang).
    const fs::path outside = v.core.home() / "outside";
    test::write_pack(outside, v.pack, false);
    fs::remove(dir / "readme.txt");
    fs::create_symlink(outside / "readme.txt", dir / "readme.txt");
    fs::remove_all(dir / "materials");
    fs::create_directory_symlink(outside / "materials", dir / "materials");
    fs::remove(dir / "sound/empty.wav");
    ASSERT_EQ(::mkfifo((dir / "sound/empty.wav").c_str(), 0644), 0);

    json report = v.report();
    EXPECT_EQ(report["missing"], json::array({"readme.txt", "materials/Walls/brick_01.vtf", "sound/empty.wav"}));
    EXPECT_EQ(report["extra"], json::array());
    EXPECT_EQ(test::read_text(outside / "readme.txt"), v.pack.files[0].content);

    // A pack folder that is itself a link is not an installed pack.
    fs::remove_all(dir);
    fs::create_directory_symlink(outside, dir);
    auto r = v.run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(json::parse(r.payload)["code"], "NOT_FOUND");
}

TEST(VerifyTest, ADisabledPackAndAPackWithOnlyExtraFiles) {
    Verify v;
    test::write_pack(v.disabled_dir("maps"), v.pack);
    test::write_file(v.disabled_dir("maps") / "maps/custom.cfg", "mine");
    json report = v.report();
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["extra"], json::array({"maps/custom.cfg"}));
}

TEST(VerifyTest, ComparesWithTheManifestPublishedNow) {
    Verify v;
    test::write_pack(v.enabled_dir("maps"), v.pack);
    PackSpec next = v.pack;
    next.files[1].content = "new map";
    next.files.erase(next.files.begin());                        // dropped: extra
    next.files.push_back({"maps/koth_new.bsp", "new"});           // added: missing
    v.serve_manifest(next);
    json report = v.report();
    EXPECT_EQ(report["missing"], json::array({"maps/koth_new.bsp"}));
    EXPECT_EQ(report["corrupted"], json::array({"maps/pl_orvex.bsp"}));
    EXPECT_EQ(report["extra"], json::array({"readme.txt"}));
}

TEST(VerifyTest, RecoversAnInterruptedSwapFirst) {
    Verify v;
    test::write_pack(v.old_dir("maps"), v.pack);
    json report = v.report();
    EXPECT_EQ(report["ok"], true);
    EXPECT_TRUE(fs::exists(v.enabled_dir("maps") / "readme.txt"));
    EXPECT_FALSE(fs::exists(v.old_dir("maps")));
    EXPECT_EQ(v.log_lines_with("from an interrupted update").size(), 1u);
}

TEST(VerifyTest, CancelBetweenFiles) {
    Verify v;
    test::write_pack(v.enabled_dir("maps"), v.pack);
    v.core.events().on_emit = [&](const test::RecordingEvents::Event& e) {
        if (e.payload["phase"] == "verifying" && e.payload["filesDone"] == 2) {
            EXPECT_TRUE(cancel_content_operation(*v.core.app().state, "maps"));
        }
    };
    auto r = v.run();
    v.core.events().on_emit = nullptr;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(json::parse(r.payload)["code"], "CANCELLED");
    EXPECT_EQ(v.phases(), (std::vector<std::string>{"fetching", "verifying", "verifying", "cancelled"}));
    EXPECT_EQ(v.progress().back()["message"], nullptr);
    EXPECT_TRUE(v.log_lines_with("verify failed").empty());
    EXPECT_TRUE(running_operation_keys(*v.core.app().state).empty());
}

TEST(VerifyTest, FailuresEndWithOneFailedRecord) {
    struct Case {
        std::string name;
        std::function<void(Verify&)> setup;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"service down, pack intact",
         [](Verify& v) {
             test::write_pack(v.enabled_dir("maps"), v.pack);
             v.core.app().state->settings.write()->siteUrl = "http://127.0.0.1:9";
         },
         "NETWORK", ""},
        {"not installed", [](Verify&) {}, "NOT_FOUND", "not found: pack maps is not installed"},
        {"a file of the pack's name", [](Verify& v) { test::write_file(v.enabled_dir("maps"), "x"); }, "NOT_FOUND",
         "not found: pack maps is not installed"},
        {"no TF2",
         [](Verify& v) { v.core.app().state->settings.write()->tf2Path = (v.core.home() / "none").string(); },
         "INVALID_TF2_PATH", ""},
        {"a hostile manifest",
         [](Verify& v) {
             json m = test::manifest_json(v.pack);
             m["files"][0]["path"] = "../../../outside.txt";
             v.service.on("GET", "/api/content/packs/maps/manifest", FakeReply::json(200, m.dump()));
             test::write_pack(v.enabled_dir("maps"), v.pack);
         },
         "UNSAFE_PATH", "unsafe path rejected: ../../../outside.txt"},
    };
    for (const Case& c : cases) {
        Verify v;
        c.setup(v);
        auto r = v.run();
        ASSERT_FALSE(r.ok) << c.name;
        json error = json::parse(r.payload);
        EXPECT_EQ(error["code"], c.code) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(error["message"], c.message) << c.name;
        }
        auto phases = v.phases();
        EXPECT_EQ(phases.front(), "fetching") << c.name;
        EXPECT_EQ(phases.back(), "failed") << c.name;
        EXPECT_EQ(std::count(phases.begin(), phases.end(), "failed"), 1) << c.name;
        EXPECT_EQ(v.progress().back()["message"], error["message"]) << c.name;
        EXPECT_EQ(v.log_lines_with("content maps: verify failed: " + error["message"].get<std::string>()).size(), 1u)
            << c.name;
        EXPECT_TRUE(running_operation_keys(*v.core.app().state).empty()) << c.name;
    }
}

TEST(VerifyTest, RefusalsEmitNothing) {
    Verify v;
    test::write_pack(v.enabled_dir("maps"), v.pack);
    for (std::string key : std::vector<std::string>{"", "Maps", "../maps", std::string(49, 'a')}) {
        auto r = v.run(key);
        EXPECT_EQ(json::parse(r.payload), json::parse(R"({"code":"INVALID","message":"invalid input: invalid pack key"})"))
            << key;
    }
    auto guard = begin_operation(*v.core.app().state, "content:maps");
    ASSERT_TRUE(guard);
    auto r = v.run();
    EXPECT_EQ(json::parse(r.payload)["code"], "BUSY");
    EXPECT_TRUE(v.progress().empty());
    EXPECT_TRUE(v.service.requests_to("/api/content/packs/maps/manifest").empty());
    // A missing key is refused by the dispatcher before the body runs.
    EXPECT_TRUE(json::parse(v.core.call("verify_content_pack").payload).is_string());
}

}  // namespace
}  // namespace orvex
