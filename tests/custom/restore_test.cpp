#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.hpp"
#include "custom/backup/backup_format.hpp"
#include "custom/backup/restore_leftovers.hpp"
#include "custom/backup_fixture.hpp"
#include "custom/custom_fixture.hpp"
#include "custom/zip_builder.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::FsCall;
using test::FsOp;
using test::write_file;
using test::ZipMember;

ZipMember file_member(std::string name, std::string data, std::uint16_t method = test::kZipStored) {
    ZipMember m;
    m.name = std::move(name);
    m.data = std::move(data);
    m.method = method;
    return m;
}

std::vector<ZipMember> with_marker(std::vector<ZipMember> members) {
    members.insert(members.begin(), test::backup_marker_member());
    return members;
}

// The lock a running restore holds, taken as another process would.
class RestoreLockHolder {
public:
    explicit RestoreLockHolder(const fs::path& staging)
        : fd_(::open((staging / kRestoreLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_SH), 0);
    }
    ~RestoreLockHolder() { ::close(fd_); }
    RestoreLockHolder(const RestoreLockHolder&) = delete;
    RestoreLockHolder& operator=(const RestoreLockHolder&) = delete;

private:
    int fd_;
};

class RestoreTest : public ::testing::Test {
protected:
    test::Tf2Fixture tf2;
    test::TestCore& core = tf2.core;
    fs::path archives = core.home() / "archives";
    fs::path staging = tf2.tf / "orvex_staging";

    // The staging folders as earlier restores leave them, the lock file all restores
    // share included, so that comparisons of the tf folder see what a restore changes.
    void SetUp() override {
        fs::create_directories(staging / "restore");
        fs::create_directories(staging / "pre-restore");
        write_file(staging / kRestoreLockName, "");
    }
    Reply restore(const fs::path& archive) { return core.call("restore_custom_backup", json{{"path", archive.string()}}); }
    json restored(const fs::path& archive) {
        auto reply = restore(archive);
        EXPECT_TRUE(reply.ok) << reply.payload;
        return test::TestCore::payload(reply);
    }
    fs::path archive_of(const std::string& name, const std::vector<ZipMember>& members, const test::ZipLayout& layout = {}) {
        const fs::path p = archives / name;
        test::write_zip(p, members, layout);
        return p;
    }
    fs::path backup_now(const std::string& name) {
        auto reply = core.call("backup_custom_folder", json{{"dest", (archives / name).string()}, {"includeOrvexPacks", false}});
        EXPECT_TRUE(reply.ok) << reply.payload;
        return archives / name;
    }
    std::vector<json> restore_progress() const {
        std::vector<json> out;
        for (const auto& e : core.events().events())
            if (e.name == "custom://backup" && e.payload["restoring"] == true) out.push_back(e.payload);
        return out;
    }
    std::vector<fs::path> children(const fs::path& dir) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
        return out;
    }
};

TEST_F(RestoreTest, RoundTripRestoresTheTreeKeepsInstalledPacksAndReportsTheSnapshot) {
    write_file(tf2.custom / "hud/resource/ui/a.res", "hud file");
    write_file(tf2.custom / "maps/m.bsp", std::string(70000, 'm'));
    write_file(tf2.custom / "\xC3\xA9t\xC3\xA9/x.cfg", "utf-8 folder");
    write_file(tf2.disabled / "old/readme.txt", "disabled");
    write_file(tf2.custom / "orvex-hud/.orvex-pack.json", "{\"key\":\"hud\"}");
    write_file(tf2.custom / "orvex-hud/resource/x.res", "pack");
    write_file(tf2.disabled / "orvex-maps/.orvex-pack.json", "{\"key\":\"maps\"}");
    const auto backed_up_custom = test::digest_tree(tf2.custom);
    const auto backed_up_disabled = test::digest_tree(tf2.disabled);
    const fs::path archive = backup_now("b.zip");

    // The player changes things after the backup.
    fs::remove_all(tf2.custom / "hud");
    write_file(tf2.custom / "new.txt", "added later");
    write_file(tf2.custom / "maps/m.bsp", "changed");
    write_file(tf2.disabled / "old/readme.txt", "changed too");
    auto live_custom = test::digest_tree(tf2.custom);
    auto live_disabled = test::digest_tree(tf2.disabled);

    const json report = restored(archive);
    EXPECT_EQ(report["files"], 4);
    // Everything extracted reached the disk before the first rename made any of it live.
    const auto calls = core.fs().calls();
    const auto synced = std::find_if(calls.begin(), calls.end(), [](const FsCall& c) { return c.op == FsOp::SyncVolume; });
    const auto moved = std::find_if(calls.begin(), calls.end(), [](const FsCall& c) { return c.op == FsOp::RenameNoReplace; });
    EXPECT_LT(synced, moved);
    ASSERT_TRUE(report["previous"].is_string());
    const fs::path snapshot = report["previous"].get<std::string>();
    EXPECT_EQ(snapshot.parent_path(), staging / "pre-restore");

    EXPECT_EQ(test::digest_tree(tf2.custom), backed_up_custom);
    EXPECT_EQ(test::digest_tree(tf2.disabled), backed_up_disabled);
    // The snapshot holds what was live, less the packs that stayed installed.
    std::erase_if(live_custom, [](const auto& kv) { return kv.first.starts_with("orvex-hud"); });
    std::erase_if(live_disabled, [](const auto& kv) { return kv.first.starts_with("orvex-maps"); });
    EXPECT_EQ(test::digest_tree(snapshot / "custom"), live_custom);
    EXPECT_EQ(test::digest_tree(snapshot / "custom_disabled"), live_disabled);
    EXPECT_TRUE(children(staging / "restore").empty());
    const auto lines = core.log_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[orvex_desktop_lib::custom::backup][INFO] restored 4 files") != std::string::npos;
    }));
}

TEST_F(RestoreTest, PacksAreCarriedOnlyWhenTheBackupLacksThem) {
    struct Scenario {
        const char* what;
        std::vector<std::string> live;          // files written below tf before the restore
        std::vector<std::string> members;       // file members of the archive
        std::vector<std::string> after;         // every file below tf/custom* afterwards
        std::vector<std::string> in_snapshot;   // every file in the snapshot
        bool previous;
    };
    const Scenario scenarios[] = {
        {"pack kept where it was, in custom",
         {"custom/orvex-hud/.orvex-pack.json", "custom/old.txt"},
         {"custom/new.txt"},
         {"custom/new.txt", "custom/orvex-hud/.orvex-pack.json"},
         {"custom/old.txt"}, true},
        {"disabled pack and no disabled members",
         {"custom_disabled/orvex-maps/m.bsp", "custom/old.txt"},
         {"custom/new.txt"},
         {"custom/new.txt", "custom_disabled/orvex-maps/m.bsp"},
         {"custom/old.txt", "custom_disabled"}, true},
        {"the backup holds the pack in other letter case",
         {"custom/orvex-hud/installed.res"},
         {"custom/ORVEX-HUD/backed-up.res"},
         {"custom/ORVEX-HUD/backed-up.res"},
         {"custom/orvex-hud/installed.res"}, true},
        {"the backup holds it disabled while it is installed enabled",
         {"custom/orvex-hud/installed.res"},
         {"custom/a.txt", "custom_disabled/orvex-hud/backed-up.res"},
         {"custom/a.txt", "custom_disabled/orvex-hud/backed-up.res"},
         {"custom/orvex-hud/installed.res"}, true},
        {"no valid key, or a file: not a pack",
         {"custom/orvex-bad_key/x.txt", "custom/orvex-hud"},
         {"custom/a.txt"},
         {"custom/a.txt"},
         {"custom/orvex-bad_key/x.txt", "custom/orvex-hud"}, true},
        {"nothing existed", {}, {"custom/a.txt"}, {"custom/a.txt"}, {}, false},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        fs::remove_all(tf2.custom);
        fs::remove_all(tf2.disabled);
        fs::remove_all(staging / "pre-restore");
        for (const auto& f : s.live) write_file(tf2.tf / f, "live " + f);
        std::vector<ZipMember> members;
        for (const auto& m : s.members) members.push_back(file_member(m, "backup " + m));
        const json report = restored(archive_of("s.zip", with_marker(members)));

        std::vector<std::string> after;
        for (const char* top : {"custom", "custom_disabled"})
            for (const auto& [rel, digest] : test::digest_tree(tf2.tf / top)) after.push_back(std::string(top) + "/" + rel);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, s.after);
        EXPECT_EQ(report["previous"].is_string(), s.previous);
        if (s.previous) {
            std::vector<std::string> snapshot;
            for (const auto& [rel, digest] : test::digest_tree(report["previous"].get<std::string>())) snapshot.push_back(rel);
            EXPECT_EQ(snapshot, s.in_snapshot);
        } else {
            EXPECT_TRUE(!fs::exists(staging / "pre-restore") || children(staging / "pre-restore").empty());
        }
    }
}

TEST_F(RestoreTest, ProgressDuringExtractionAndAtTheEnd) {
    std::vector<ZipMember> members;
    for (int i = 0; i < 30; ++i) members.push_back(file_member("custom/f" + std::to_string(i) + ".txt", "x"));
    restored(archive_of("p.zip", with_marker(members)));
    EXPECT_EQ(restore_progress(), (std::vector<json>{json{{"filesDone", 25}, {"filesTotal", 31}, {"restoring", true}},
                                                     json{{"filesDone", 31}, {"filesTotal", 31}, {"restoring", true}}}));
}

TEST_F(RestoreTest, MembersAreReducedToPathsBelowTheExtractionFolder) {
    const json report = restored(archive_of("paths.zip", with_marker({
        file_member("/custom/a.txt", "a"),
        file_member("custom\\b.txt", "b"),
        file_member("custom/x/../c.txt", "c"),
        file_member("C:\\custom\\d.txt", "d", test::kZipDeflate),
        [] { ZipMember m; m.name = "custom/empty/"; return m; }(),
        file_member("custom/orvex-hud/.orvex-pack.json", "a pack marker is never written"),
        file_member("custom/orvex-backup.json", "an ordinary file here"),
        file_member("custom/\x81.txt", "not UTF-8: code page 437"),
    })));
    EXPECT_EQ(report["files"], 6);
    EXPECT_EQ(test::digest_tree(tf2.custom).size(), 7u);
    EXPECT_EQ(test::read_text(tf2.custom / "\xC3\xBC.txt"), "not UTF-8: code page 437");
    EXPECT_EQ(test::read_text(tf2.custom / "c.txt"), "c");
    EXPECT_TRUE(fs::is_directory(tf2.custom / "empty"));
    EXPECT_FALSE(fs::exists(tf2.custom / "orvex-hud/.orvex-pack.json"));
    EXPECT_EQ(test::read_text(tf2.custom / "orvex-backup.json"), "an ordinary file here");
}

TEST_F(RestoreTest, ASymlinkMemberIsWrittenAsAPlainFile) {
    // Attributes from the archive are never applied: a link member is a file holding its target's name.
    ZipMember link = file_member("custom/link", "/etc/passwd");
    link.external_attributes = 0120777u << 16;
    restored(archive_of("link.zip", with_marker({link, file_member("custom/a.txt", "a")})));
    struct stat st {};
    ASSERT_EQ(::lstat((tf2.custom / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::read_text(tf2.custom / "link"), "/etc/passwd");
}

TEST_F(RestoreTest, HostileArchivesAreRefusedAndTheTfFolderStaysAsItWas) {
    write_file(tf2.custom / "hud/a.res", "live");
    write_file(tf2.disabled / "old/b.txt", "live");
    const fs::path fifo = archives / "fifo.zip";
    fs::create_directories(archives);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directories(archives / "folder.zip");
    write_file(archives / "text.zip", "not an archive at all");

    auto marker_text = [](std::string text) { return test::backup_marker_member(std::move(text)); };
    auto stored_with = [](std::string name, std::string data, auto change) {
        ZipMember m = file_member(std::move(name), std::move(data));
        change(m);
        return m;
    };
    const ZipMember ok = file_member("custom/ok.txt", "ok");
    const std::string big(2'010'000, 'z');
    struct Row {
        std::string what;
        std::variant<fs::path, std::vector<ZipMember>> archive;
        std::string code;
        std::string message;  // a prefix when it ends in "*"
    };
    const std::vector<Row> rows = {
        {"dot-dot", with_marker({ok, file_member("custom/../../evil.txt", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: custom/../../evil.txt"},
        {"absolute", with_marker({ok, file_member("/tmp/evil.txt", "x")}), "UNSAFE_PATH", "unsafe path rejected: /tmp/evil.txt"},
        {"drive", with_marker({ok, file_member("C:\\Windows\\evil.dll", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: C:\\Windows\\evil.dll"},
        {"UNC", with_marker({ok, file_member("\\\\server\\share\\evil.txt", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: \\\\server\\share\\evil.txt"},
        {"drive inside", with_marker({ok, file_member("custom/C:/evil.txt", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: custom/C:/evil.txt"},
        {"colon", with_marker({ok, file_member("custom/a:b.txt", "x")}), "UNSAFE_PATH", "unsafe path rejected: custom/a:b.txt"},
        {"device", with_marker({ok, file_member("custom/hud/aux.res", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: custom/hud/aux.res"},
        {"device CONFIG$", with_marker({ok, file_member("custom/config$.txt", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: custom/config$.txt"},
        {"other first component", with_marker({ok, file_member("materials/a.vmt", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: materials/a.vmt"},
        {"first component in other case", with_marker({ok, file_member("Custom/a.txt", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: Custom/a.txt"},
        {"a file named custom", with_marker({ok, file_member("custom", "x")}), "UNSAFE_PATH", "unsafe path rejected: custom"},
        {"unsafe folder member", with_marker({ok, file_member("custom/../", "")}), "UNSAFE_PATH", "unsafe path rejected: custom/../"},
        {"duplicate", with_marker({ok, file_member("custom/ok.txt", "again")}), "UNSAFE_PATH", "unsafe path rejected: custom/ok.txt"},
        {"duplicate once reduced", with_marker({ok, file_member("custom/x/../ok.txt", "again")}), "UNSAFE_PATH",
         "unsafe path rejected: custom/x/../ok.txt"},
        {"NUL", with_marker({ok, file_member(std::string("custom/a.txt\0.jpg", 17), "x")}), "UNSAFE_PATH",
         "unsafe path rejected: custom/a.txt .jpg"},
        {"flagged UTF-8 that is not", with_marker({ok, stored_with("custom/\xFF.txt", "x", [](ZipMember& m) {
             m.flags = test::kZipFlagUtf8;
         })}), "ZIP", "zip error: *"},
        {"damaged local header", with_marker({ok, stored_with("custom/l.txt", "x", [](ZipMember& m) {
             m.local_signature = 0x04034b51;
         })}), "ZIP", "zip error: custom/l.txt: *"},
        {"sizes overflow", with_marker({ok, stored_with("custom/big1", "x", [](ZipMember& m) {
             m.size = 1ull << 63;
             m.compressed_size = (1ull << 63) / 100;
             m.zip64 = true;
         }), stored_with("custom/big2", "x", [](ZipMember& m) {
             m.size = 1ull << 63;
             m.compressed_size = (1ull << 63) / 100;
             m.zip64 = true;
         })}), "INVALID", "invalid input: backup sizes overflow"},
        {"DEL character", with_marker({ok, file_member("custom/a\x7F.txt", "x")}), "UNSAFE_PATH",
         "unsafe path rejected: custom/a\x7F.txt"},
        {"ratio 201", with_marker({ok, stored_with("custom/bomb.txt", "", [&](ZipMember& m) {
             m.method = test::kZipDeflate;
             m.payload = std::string(10'000, 'p');
             m.size = 2'010'000;
         })}), "INVALID", "invalid input: custom/bomb.txt has a suspicious compression ratio"},
        {"compressed size 0", with_marker({ok, stored_with("custom/bomb.txt", "", [&](ZipMember& m) {
             m.method = test::kZipDeflate;
             m.payload = "";
             m.size = 2'097'152;
         })}), "INVALID", "invalid input: custom/bomb.txt has a suspicious compression ratio"},
        {"one byte short", with_marker({ok, stored_with("custom/short.txt", "hello!", [](ZipMember& m) { m.size = 7; })}),
         "INVALID", "invalid input: custom/short.txt does not match its declared size"},
        {"one byte long", with_marker({ok, stored_with("custom/long.txt", "hello!", [](ZipMember& m) { m.size = 5; })}),
         "INVALID", "invalid input: custom/long.txt does not match its declared size"},
        {"deflated longer than declared",
         with_marker({ok, stored_with("custom/long.txt", big, [](ZipMember& m) {
             m.method = test::kZipDeflate;
             m.size = 1000;
         })}), "INVALID", "invalid input: custom/long.txt does not match its declared size"},
        {"CRC", with_marker({ok, stored_with("custom/crc.txt", "hello", [](ZipMember& m) { m.crc = 1; })}), "INVALID",
         "invalid input: custom/crc.txt does not match its declared size"},
        {"damaged deflate stream", with_marker({ok, stored_with("custom/d.txt", "hello", [](ZipMember& m) {
             m.method = test::kZipDeflate;
             m.payload = std::string("\xFF\xFF\xFF\xFF", 4);
         })}), "IO", "I/O error: custom/d.txt: *"},
        {"encrypted", with_marker({ok, stored_with("custom/e.txt", "hello", [](ZipMember& m) { m.flags = test::kZipFlagEncrypted; })}),
         "ZIP", "zip error: custom/e.txt: encrypted members are not supported"},
        {"encrypted folder member", with_marker({ok, stored_with("custom/e/", "", [](ZipMember& m) { m.flags = test::kZipFlagEncrypted; })}),
         "ZIP", "zip error: custom/e/: encrypted members are not supported"},
        {"bzip2", with_marker({ok, stored_with("custom/b.txt", "BZh9", [](ZipMember& m) { m.method = test::kZipBzip2; })}),
         "ZIP", "zip error: custom/b.txt: compression method 12 is not supported"},
        {"xz", with_marker({ok, stored_with("custom/x.txt", "\xFD" "7zXZ", [](ZipMember& m) { m.method = test::kZipXz; })}),
         "ZIP", "zip error: custom/x.txt: compression method 95 is not supported"},
        {"no marker", std::vector<ZipMember>{ok}, "INVALID", "invalid input: not a Orvex Desktop backup (orvex-backup.json is missing)"},
        {"marker in other case", std::vector<ZipMember>{stored_with("Orvex-Backup.json", "{\"app\":\"orvex-desktop\"}", [](ZipMember&) {}), ok},
         "INVALID", "invalid input: not a Orvex Desktop backup (orvex-backup.json is missing)"},
        {"marker inside custom", std::vector<ZipMember>{stored_with("custom/orvex-backup.json", "{\"app\":\"orvex-desktop\"}", [](ZipMember&) {}), ok},
         "INVALID", "invalid input: not a Orvex Desktop backup (orvex-backup.json is missing)"},
        {"encrypted marker", std::vector<ZipMember>{stored_with("orvex-backup.json", "{\"app\":\"orvex-desktop\"}", [](ZipMember& m) { m.flags = test::kZipFlagEncrypted; }), ok},
         "INVALID", "invalid input: not a Orvex Desktop backup (orvex-backup.json is missing)"},
        {"marker with a damaged local header", std::vector<ZipMember>{stored_with("orvex-backup.json", "{\"app\":\"orvex-desktop\"}", [](ZipMember& m) { m.local_signature = 0; }), ok},
         "INVALID", "invalid input: not a Orvex Desktop backup (orvex-backup.json is missing)"},
        {"marker of another app", std::vector<ZipMember>{marker_text("{\"app\": \"ORVEX-DESKTOP\"}"), ok}, "INVALID",
         "invalid input: not a Orvex Desktop backup"},
        {"empty marker object", std::vector<ZipMember>{marker_text("{}"), ok}, "INVALID", "invalid input: orvex-backup.json is invalid"},
        {"number as app", std::vector<ZipMember>{marker_text("{\"app\": 1}"), ok}, "INVALID", "invalid input: orvex-backup.json is invalid"},
        {"app twice", std::vector<ZipMember>{marker_text("{\"app\": \"orvex-desktop\", \"app\": \"orvex-desktop\"}"), ok}, "INVALID",
         "invalid input: orvex-backup.json is invalid"},
        {"a letter after the object", std::vector<ZipMember>{marker_text("{\"app\": \"orvex-desktop\"} x"), ok}, "INVALID",
         "invalid input: orvex-backup.json is invalid"},
        {"marker cut at 64 KiB", std::vector<ZipMember>{marker_text("{\"app\": \"orvex-desktop\", \"pad\": \"" + std::string(70000, 'p') + "\"}"), ok},
         "INVALID", "invalid input: orvex-backup.json is invalid"},
        {"no custom files", with_marker({file_member("custom_disabled/a.txt", "x")}), "INVALID", "invalid input: backup contains no custom files"},
        {"only a pack marker under custom", with_marker({file_member("custom/orvex-hud/.orvex-pack.json", "{}"), file_member("custom_disabled/a.txt", "x")}),
         "INVALID", "invalid input: backup contains no custom files"},
        {"not a zip", archives / "text.zip", "ZIP", "zip error: *"},
        {"missing archive", archives / "missing.zip", "IO", "cannot open " + (archives / "missing.zip").string() + ": No such file or directory"},
        {"a FIFO", fifo, "IO", "cannot open " + fifo.string() + ": not a regular file"},
        {"a folder", archives / "folder.zip", "IO", "cannot open " + (archives / "folder.zip").string() + ": not a regular file"},
    };

    const auto before = test::tree_snapshot(tf2.tf);
    const auto live_digest = test::digest_tree(tf2.tf);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::path archive;
        if (const auto* p = std::get_if<fs::path>(&row.archive)) archive = *p;
        else archive = archive_of("hostile.zip", std::get<std::vector<ZipMember>>(row.archive));
        const auto failure = test::failure_of(restore(archive));
        EXPECT_EQ(failure.code, row.code);
        if (row.message.ends_with("*")) {
            EXPECT_TRUE(failure.message.starts_with(row.message.substr(0, row.message.size() - 1))) << failure.message;
        } else {
            EXPECT_EQ(failure.message, row.message);
        }
        EXPECT_EQ(test::tree_snapshot(tf2.tf), before);
    }
    EXPECT_EQ(test::digest_tree(tf2.tf), live_digest);
    EXPECT_TRUE(restore_progress().empty());
}

TEST_F(RestoreTest, MarkerLimitsAndLenientParts) {
    // A long marker whose object ends within the first 64 KiB, spaces up to there.
    std::string marker = "{\"app\": \"orvex-desktop\", \"version\": \"9\"}";
    marker += std::string(65'536 - marker.size(), ' ') + std::string(70'000 - 65'536, 'x');
    restored(archive_of("long-marker.zip", {test::backup_marker_member(marker), file_member("custom/a.txt", "a")}));
    EXPECT_EQ(test::read_text(tf2.custom / "a.txt"), "a");
}

TEST_F(RestoreTest, MemberCountLimit) {
    // 200,001 members are refused before the marker is even looked for; 200,000 pass that test.
    std::vector<ZipMember> members(200'000, file_member("", ""));
    for (std::size_t i = 0; i < members.size(); ++i) members[i].name = "custom/" + std::to_string(i);
    EXPECT_EQ(test::failure_of(restore(archive_of("max.zip", members))),
              (test::Failure{"INVALID", "invalid input: not a Orvex Desktop backup (orvex-backup.json is missing)"}));
    members.push_back(test::backup_marker_member());
    EXPECT_EQ(test::failure_of(restore(archive_of("over.zip", members))),
              (test::Failure{"INVALID", "invalid input: backup has more than 200000 entries"}));
}

TEST_F(RestoreTest, NotEnoughSpaceIsReportedWithTheFiguresBeforeAnythingIsExtracted) {
    write_file(tf2.custom / "live.txt", "live");
    const fs::path archive = archive_of("space.zip", with_marker({file_member("custom/a.txt", std::string(1000, 'a')),
                                                                 file_member("custom/b.txt", std::string(234, 'b'))}));
    const std::uint64_t needed = 1234 + 67'108'864;
    core.fs().free_bytes = needed - 1;
    EXPECT_EQ(test::failure_of(restore(archive)),
              (test::Failure{"DISK_SPACE", "not enough disk space: 67110098 bytes needed, 67110097 available"}));
    EXPECT_TRUE(children(staging / "restore").empty());
    EXPECT_EQ(test::read_text(tf2.custom / "live.txt"), "live");
    core.fs().free_bytes = needed;
    EXPECT_EQ(restored(archive)["files"], 2);
}

// Members are inflated and checked by workers well ahead of the writing. When two fail
// their CRC-32 far down the list, the first of them is the one reported, whichever worker
// finished first, and nothing of the extraction stays; without them every member comes
// back as archived.
TEST_F(RestoreTest, TheFirstBadMemberFarDownTheListIsReportedWhileLaterOnesAreReadAhead) {
    write_file(tf2.custom / "live.txt", "live");
    const auto live = test::digest_tree(tf2.tf);
    std::vector<ZipMember> members;
    for (int i = 0; i < 600; ++i)
        members.push_back(file_member("custom/hud/f" + std::to_string(1000 + i) + ".res",
                                      std::string(static_cast<std::size_t>(i) * 5 + 1, static_cast<char>('a' + i % 26)),
                                      i % 2 ? test::kZipDeflate : test::kZipStored));
    const fs::path good = archive_of("good.zip", with_marker(members));
    members[420].crc = 1;
    members[550].crc = 1;
    const auto failure = test::failure_of(restore(archive_of("bad.zip", with_marker(members))));
    EXPECT_EQ(failure, (test::Failure{"INVALID", "invalid input: custom/hud/f1420.res does not match its declared size"}));
    EXPECT_TRUE(children(staging / "restore").empty());
    EXPECT_EQ(test::digest_tree(tf2.tf), live);

    EXPECT_EQ(restored(good)["files"], 600);
    for (int i : {0, 1, 420, 599})
        EXPECT_EQ(test::read_text(tf2.custom / ("hud/f" + std::to_string(1000 + i) + ".res")),
                  std::string(static_cast<std::size_t>(i) * 5 + 1, static_cast<char>('a' + i % 26)));
}

TEST_F(RestoreTest, DiskFullWhileExtractingRemovesTheStagingFolderAndLeavesTheLiveFolders) {
    write_file(tf2.custom / "live.txt", "live");
    const auto live = test::digest_tree(tf2.tf);
    std::vector<ZipMember> members;
    for (int i = 0; i < 5; ++i) members.push_back(file_member("custom/f" + std::to_string(i), std::string(20000, 'f')));
    const fs::path archive = archive_of("full.zip", with_marker(members));
    int writes = 0;
    core.fs().before = [&](const FsCall& c) -> std::optional<int> {
        if (c.op == FsOp::Write && ++writes == 4) return ENOSPC;
        return std::nullopt;
    };
    const auto failure = test::failure_of(restore(archive));
    EXPECT_EQ(failure.code, "IO");
    EXPECT_TRUE(failure.message.starts_with("cannot write " + (staging / "restore").string())) << failure.message;
    EXPECT_TRUE(failure.message.ends_with(": No space left on device")) << failure.message;
    EXPECT_TRUE(children(staging / "restore").empty());
    EXPECT_TRUE(children(staging / "pre-restore").empty());
    EXPECT_EQ(test::digest_tree(tf2.tf), live);
}

TEST_F(RestoreTest, ExtractionAndSnapshotFoldersTakeTheNextFreeName) {
    const std::uint64_t now = unix_now_secs();
    for (std::uint64_t s = now; s < now + 60; ++s) {
        fs::create_directories(staging / "restore" / std::to_string(s));
        fs::create_directories(staging / "pre-restore" / std::to_string(s));
        test::set_mtime(staging / "pre-restore" / std::to_string(s), 1);  // old: pruned
    }
    // Another restore runs, so the folders in "restore" may be its own and stay.
    const RestoreLockHolder other(staging);
    write_file(tf2.custom / "live.txt", "live");
    const json report = restored(archive_of("a.zip", with_marker({file_member("custom/a.txt", "a")})));
    const std::string name = fs::path(report["previous"].get<std::string>()).filename();
    EXPECT_TRUE(name.ends_with("-1")) << name;
    const auto calls = core.fs().calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const FsCall& c) {
        return c.op == FsOp::Mkdir && c.path == staging / "restore" / name;
    }));
}

// The staging root, "restore" or "pre-restore" made a link to a folder of the player's
// holding six folders: five restores in a row leave that folder as it was, and the
// link is replaced by a real folder.
TEST_F(RestoreTest, AStagingFolderThatIsALinkIsReplacedAndNeverLeadsOutside) {
    const fs::path archive = archive_of("a.zip", with_marker({file_member("custom/a.txt", "a")}));
    for (const fs::path& linked : {staging / "pre-restore", staging / "restore", staging}) {
        SCOPED_TRACE(linked.string());
        fs::remove_all(staging);
        fs::create_directories(staging / "restore");
        fs::create_directories(staging / "pre-restore");
        const fs::path outside = core.home() / "Documents";
        fs::remove_all(outside);
        for (int d = 0; d < 6; ++d) {
            const fs::path folder = outside / ("folder " + std::to_string(d));
            write_file(folder / "notes.txt", "the player's notes " + std::to_string(d));
            write_file(folder / "custom/x.txt", "a folder shaped like a snapshot");
            test::set_mtime(folder, 1000 + d);
        }
        const auto before = test::digest_tree(outside);
        fs::remove_all(linked);
        fs::create_directory_symlink(outside, linked);

        for (int round = 0; round < 5; ++round) {
            write_file(tf2.custom / "live.txt", "live " + std::to_string(round));
            restored(archive);
        }
        EXPECT_EQ(test::digest_tree(outside), before);
        for (const fs::path& own : {staging, staging / "restore", staging / "pre-restore"})
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(own))) << own;
        EXPECT_EQ(children(staging / "pre-restore").size(), 3u);
        EXPECT_TRUE(children(staging / "restore").empty());
    }
}

TEST_F(RestoreTest, LeftoversOfKilledRestoresGoButNeverWhileAnotherRestoreRuns) {
    const fs::path dir = staging / "restore";
    // Killed while extracting: nothing but extracted files.
    write_file(dir / "1700000000/custom/hud/a.res", "extracted");
    write_file(dir / "1700000001-2/custom_disabled/x.txt", "extracted");
    // Killed after its swap: the marker and empty folders.
    write_file(dir / "1700000002/.swapping", "");
    fs::create_directories(dir / "1700000002/custom/empty");
    const std::set<std::string> gone = {"1700000000", "1700000001-2", "1700000002"};
    // Killed in the middle of its swap: a carried pack waits there and stays.
    write_file(dir / "1700000003/.swapping", "");
    write_file(dir / "1700000003/custom/orvex-hud/.orvex-pack.json", "{}");
    // Not the program's: other names, a file, a link.
    write_file(dir / "notes/readme.txt", "not ours");
    write_file(dir / "1700000005", "a file");
    write_file(core.home() / "elsewhere/keep.txt", "the player's");
    fs::create_directory_symlink(core.home() / "elsewhere", dir / "1700000004");
    const std::set<std::string> kept = {"1700000003", "1700000004", "1700000005", "notes"};
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& p : children(dir)) out.insert(p.filename());
        return out;
    };
    std::set<std::string> all = gone;
    all.insert(kept.begin(), kept.end());

    write_file(tf2.custom / "live.txt", "live");
    const fs::path archive = archive_of("a.zip", with_marker({file_member("custom/a.txt", "a")}));
    {
        const RestoreLockHolder other(staging);
        restored(archive);
        EXPECT_EQ(names(), all);
    }
    restored(archive);
    EXPECT_EQ(names(), kept);
    EXPECT_EQ(test::read_text(dir / "1700000003/custom/orvex-hud/.orvex-pack.json"), "{}");
    EXPECT_EQ(test::read_text(core.home() / "elsewhere/keep.txt"), "the player's");
    const auto lines = core.log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("left by an earlier restore") != std::string::npos; }),
              3);
}

class RestoreSwapTest : public RestoreTest {
protected:
    fs::path archive;
    test::TreeDigest live;

    // Six moves: the carried packs of both folders, then both folders out and in.
    void SetUp() override {
        RestoreTest::SetUp();
        archive = archive_of("swap.zip", with_marker({file_member("custom/new.txt", "new"),
                                                      file_member("custom_disabled/new.txt", "new")}));
        make_live_folders();
    }
    void make_live_folders() {
        for (const fs::path& p : {tf2.custom, tf2.disabled, staging / "restore", staging / "pre-restore"}) fs::remove_all(p);
        fs::create_directories(staging / "restore");
        fs::create_directories(staging / "pre-restore");
        write_file(tf2.custom / "hud/a.res", "live hud");
        write_file(tf2.custom / "orvex-hud/.orvex-pack.json", "{}");
        write_file(tf2.disabled / "old/b.txt", "live old");
        write_file(tf2.disabled / "orvex-maps/m.bsp", "map");
        live = test::digest_tree(tf2.tf);
    }
    // Fails the k-th move (counted from 1) every time it is tried, and the undos of the
    // listed moves.
    void fail_moves(int k, int error, std::set<int> failing_undos = {}) {
        core.fs().before = [=, moves = std::make_shared<std::vector<FsCall>>()](const FsCall& c) -> std::optional<int> {
            if (c.op != FsOp::RenameNoReplace) return std::nullopt;
            // Moves and undos are told apart by their pairs: an undo reverses a recorded move.
            auto undo = std::find_if(moves->begin(), moves->end(),
                                     [&](const FsCall& m) { return m.path == c.target && m.target == c.path; });
            if (undo != moves->end()) {
                const int j = static_cast<int>(undo - moves->begin()) + 1;
                return failing_undos.contains(j) ? std::optional<int>(EIO) : std::nullopt;
            }
            if (std::find_if(moves->begin(), moves->end(), [&](const FsCall& m) {
                    return m.path == c.path && m.target == c.target;
                }) == moves->end())
                moves->push_back(c);
            return static_cast<int>(moves->size()) == k ? std::optional<int>(error) : std::nullopt;
        };
    }
};

TEST_F(RestoreSwapTest, AFailedMoveUndoesEveryMoveBeforeIt) {
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        fail_moves(k, EBUSY);
        const std::size_t sleeps_before = core.fs().sleeps().size();
        const auto failure = test::failure_of(restore(archive));
        EXPECT_EQ(failure.code, "INVALID");
        EXPECT_TRUE(failure.message.starts_with("invalid input: restore failed, nothing was changed: ")) << failure.message;
        EXPECT_TRUE(failure.message.ends_with(
            " is in use by another program \xE2\x80\x94 close TF2 and try again (Device or resource busy)"))
            << failure.message;
        EXPECT_EQ(core.fs().sleeps().size() - sleeps_before, 6u);  // waited out as a busy file
        EXPECT_EQ(test::digest_tree(tf2.tf), live);
        EXPECT_TRUE(children(staging / "restore").empty());
        EXPECT_TRUE(children(staging / "pre-restore").empty());
    }
}

TEST_F(RestoreSwapTest, AFailedUndoSaysWhereEveryFolderIsAndLosesNothing) {
    for (int k = 2; k <= 6; ++k) {
        for (int j = 1; j < k; ++j) {
            SCOPED_TRACE(testing::Message() << "move " << k << ", undo " << j);
            make_live_folders();
            const auto before = test::top_folders_digest(tf2.tf);
            const std::size_t log_lines_before = core.log_lines().size();
            fail_moves(k, EIO, {j});
            const auto failure = test::failure_of(restore(archive));
            EXPECT_EQ(failure.code, "INVALID");
            EXPECT_TRUE(failure.message.starts_with(
                "invalid input: restore failed and could not be fully undone (cannot move "))
                << failure.message;
            const auto extractions = children(staging / "restore");
            ASSERT_EQ(extractions.size(), 1u);
            // Named by the same stamp; removed when nothing went into it.
            const fs::path snapshot = staging / "pre-restore" / extractions[0].filename();
            EXPECT_TRUE(failure.message.ends_with("Your previous folders are in " + snapshot.string() +
                                                  ", the backup was extracted to " + extractions[0].string()))
                << failure.message;
            // Every file of the old folders is in exactly one of the places named.
            EXPECT_EQ(test::misplaced_files(before, {tf2.tf, snapshot, extractions[0]}), (std::map<std::string, int>{}));
            const auto lines = core.log_lines();
            EXPECT_GE(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(log_lines_before), lines.end(),
                                    [](const std::string& l) {
                                        return l.find("[ERROR] restore rollback failed: ") != std::string::npos;
                                    }),
                      1);
        }
    }
}

TEST_F(RestoreTest, PruningKeepsTheNewSnapshotWhateverTheClocksSayAndOnlyTouchesSnapshots) {
    const fs::path pre = staging / "pre-restore";
    // Snapshots from a clock that ran ahead and one from the past.
    const std::vector<std::string> ahead = {"4000000000", "4000000000-1", "4000000001", "4000000002-7"};
    for (std::size_t i = 0; i < ahead.size(); ++i) {
        write_file(pre / ahead[i] / "custom/x.txt", "old");
        test::set_mtime(pre / ahead[i], 4'000'000'000 + static_cast<std::int64_t>(i));
    }
    write_file(pre / "1/custom/x.txt", "old");
    test::set_mtime(pre / "1", 1);
    // Not the program's: a link with a snapshot's name, folders named otherwise, a file.
    write_file(core.home() / "elsewhere/keep.txt", "not ours");
    fs::create_directory_symlink(core.home() / "elsewhere", pre / "2");
    test::set_mtime(pre / "2", 2);
    for (const char* name : {"player's folder", "1700000000-0", "01700000000", "1700000000-1000"}) {
        write_file(pre / name / "keep.txt", "not ours");
        test::set_mtime(pre / name, 3);
    }
    write_file(pre / "notes.txt", "a file is left alone");
    write_file(tf2.custom / "live.txt", "live");

    const json report = restored(archive_of("a.zip", with_marker({file_member("custom/a.txt", "a")})));
    const fs::path snapshot = report["previous"].get<std::string>();
    std::vector<std::string> left;
    for (const auto& p : children(pre)) left.push_back(p.filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{"4000000001", "4000000002-7", "2", "player's folder", "1700000000-0",
                                      "01700000000", "1700000000-1000", "notes.txt", snapshot.filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(test::read_text(snapshot / "custom/live.txt"), "live");
    EXPECT_EQ(test::read_text(core.home() / "elsewhere/keep.txt"), "not ours");
}

TEST_F(RestoreTest, BusyWhileAnotherOperationHoldsTheFolders) {
    const fs::path archive = archive_of("a.zip", with_marker({file_member("custom/a.txt", "a")}));
    {
        auto held = begin_operation(*core.app().state, "custom:backup");
        ASSERT_TRUE(held);
        EXPECT_EQ(test::failure_of(restore(archive)), (test::Failure{"BUSY", "a backup or restore is already in progress"}));
        EXPECT_EQ(test::failure_of(core.call("backup_custom_folder", json{{"dest", (archives / "b.zip").string()},
                                                                           {"includeOrvexPacks", false}})),
                  (test::Failure{"BUSY", "a backup or restore is already in progress"}));
    }
    auto pack = begin_operation(*core.app().state, "content:hud");
    ASSERT_TRUE(pack);
    EXPECT_EQ(test::failure_of(restore(archive)), (test::Failure{"BUSY", "an operation on the hud pack is already in progress"}));
}

}  // namespace
}  // namespace orvex
