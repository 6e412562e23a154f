/*
 * Drives the backup, restore and listing commands through a test core set on a made-up game
 * folder, and checks the replies, the archives read back record by record, the progress events and
 * the recorded file system calls. A test fills the custom folders, may install a hook that runs
 * before file system calls to fail them or change the disk, then calls the command. The rule
 * behind most failure cases is that a backup is built in a temporary file and renamed over its
 * destination, so a failure leaves the earlier archive as it was and no temporary file behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "custom/backup/backup_format.hpp"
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

// GoogleTest builds a new object for each test, so settings, hooks and files do not carry over
// from one test to the next.
class BackupTest : public ::testing::Test {
protected:
    // The order of these three members matters: core refers into tf2, and out is built from core,
    // so each needs the one above it to be constructed first.
    test::Tf2Fixture tf2;
    test::TestCore& core = tf2.core;
    fs::path out = core.home() / "saved";

    // For backups that must succeed. A function that returns a value cannot use ASSERT, so a
    // failed reply is recorded with EXPECT and the test goes on.
    json backup(const fs::path& dest, bool packs = false) {
        auto reply = core.call("backup_custom_folder", json{{"dest", dest.string()}, {"includeOrvexPacks", packs}});
        EXPECT_TRUE(reply.ok) << reply.payload;
        return test::TestCore::payload(reply);
    }
    // Takes the whole argument object so that a test can also leave a key out, as DestinationRules
    // does.
    test::Failure backup_failure(const json& args) { return test::failure_of(core.call("backup_custom_folder", args)); }
    // Keeps the payloads of the backup event alone, in recorded order, so tests can compare the
    // complete sequence.
    std::vector<json> progress() const {
        std::vector<json> out;
        for (const auto& e : core.events().events())
            if (e.name == "custom://backup") out.push_back(e.payload);
        return out;
    }
    // Names come in the archive's own record order, so the marker is expected at index 0.
    static std::vector<std::string> names(const test::ZipContents& zip) {
        std::vector<std::string> out;
        for (const auto& r : zip.records) out.push_back(r.name);
        return out;
    }
};

TEST_F(BackupTest, ArchiveHoldsTheMarkerThenTheFilesAsTheRestoreReadsThem) {
    write_file(tf2.custom / "hud/resource/ui/a.res", "res");
    write_file(tf2.custom / "maps/x.BSP", std::string(5000, 'b'));
    write_file(tf2.custom / "a.tar.bz2", "bz");
    write_file(tf2.custom / ".vpk", "dot");
    write_file(tf2.custom / "noext", std::string(3000, 'n'));
    write_file(tf2.custom / "\xC3\xA9t\xC3\xA9.cfg", "utf8");
    // The next four files mark the limits of the pack filter. The prefix "orvex-" counts only in
    // lower case and only directly under the folder, for files as well as folders, so the first
    // two are left out and the last two are archived.
    write_file(tf2.custom / "orvex-hud/.orvex-pack.json", "{}");
    write_file(tf2.custom / "orvex-readme.txt", "top-level pack prefix");
    write_file(tf2.custom / "ORVEX-other/x.txt", "other case");
    write_file(tf2.custom / "sub/orvex-deep/y.txt", "deeper");
    write_file(tf2.disabled / "old/readme.txt", "r");
    write_file(core.home() / "outside.txt", "never archived");
    fs::create_directories(tf2.custom / "empty/inner");
    fs::create_symlink(core.home() / "outside.txt", tf2.custom / "link.txt");
    // The home folder contains the game folder itself, so following this link would lead the walk
    // back into the tree it is walking.
    fs::create_symlink(core.home(), tf2.custom / "linkdir");
    // A time far from the fixed date expected below, so a copied modification time would show.
    test::set_mtime(tf2.custom / "noext", 1'700'000'000);

    const json info = backup(out / "b.zip");
    // The archive reached the disk before it replaced anything.
    const auto calls = core.fs().calls();
    // The search for a sync below stops at this rename, so a sync made after it cannot satisfy the
    // check.
    const auto renamed = std::find_if(calls.begin(), calls.end(), [&](const FsCall& c) {
        return c.op == FsOp::Rename && c.path == out / "b.zip.tmp" && c.target == out / "b.zip";
    });
    ASSERT_NE(renamed, calls.end());
    EXPECT_TRUE(std::any_of(calls.begin(), renamed, [](const FsCall& c) { return c.op == FsOp::Fsync; }));
    EXPECT_EQ(info["path"], (out / "b.zip").string());
    EXPECT_EQ(info["name"], "b.zip");
    EXPECT_EQ(info["size"], fs::file_size(out / "b.zip"));
    EXPECT_FALSE(fs::exists(out / "b.zip.tmp"));

    const auto zip = test::read_zip(out / "b.zip");
    ASSERT_FALSE(zip.records.empty());
    const auto& marker = zip.records.front();
    EXPECT_EQ(marker.name, "orvex-backup.json");
    EXPECT_EQ(marker.method, test::kZipDeflate);
    const auto parsed = json::parse(marker.data);
    // The creation time is taken from the marker itself because the clock is not fixed here. The
    // rest must match byte for byte, with 9 files: eight from custom and one from custom_disabled.
    EXPECT_EQ(marker.data, backup_marker_text({parsed["createdAt"].get<std::uint64_t>(), 9, false}));

    std::vector<std::string> members = names(zip);
    members.erase(members.begin());
    // custom first (in the walk's order), then custom_disabled.
    ASSERT_EQ(members.size(), 9u);
    // With a single file in custom_disabled, its place at the end shows the order of the two
    // folders. The names before it are sorted, since a directory walk promises no order.
    EXPECT_EQ(members.back(), "custom_disabled/old/readme.txt");
    std::vector<std::string> custom(members.begin(), members.end() - 1);
    std::sort(custom.begin(), custom.end());
    EXPECT_EQ(custom, (std::vector<std::string>{"custom/.vpk", "custom/ORVEX-other/x.txt", "custom/a.tar.bz2",
                                                "custom/hud/resource/ui/a.res", "custom/maps/x.BSP", "custom/noext",
                                                "custom/sub/orvex-deep/y.txt", "custom/\xC3\xA9t\xC3\xA9.cfg"}));

    for (const auto& r : zip.records) {
        SCOPED_TRACE(r.name);
        // 1 January 1980 in the DOS format: year 0 since 1980, month 1 shifted left by 5 gives 32,
        // plus day 1 is 33, or 0x21. With time 0 this is the same for each member.
        EXPECT_EQ(r.dos_date, 0x0021);
        EXPECT_EQ(r.dos_time, 0x0000);
        // The flag is set just for the name with bytes outside ASCII.
        EXPECT_EQ((r.flags & test::kZipFlagUtf8) != 0, r.name == "custom/\xC3\xA9t\xC3\xA9.cfg");
        EXPECT_EQ(r.flags & test::kZipFlagEncrypted, 0);
        // Deflate at the normal level, 6: libzip's own default, 9, shows as "maximum" here.
        EXPECT_EQ(r.flags & test::kZipFlagsDeflateLevel, 0);
        // Chosen by extension in any case. The file named ".vpk" has no extension, so it is
        // deflated.
        const bool stored = r.name == "custom/maps/x.BSP" || r.name == "custom/a.tar.bz2";
        EXPECT_EQ(r.method, stored ? test::kZipStored : test::kZipDeflate);
        EXPECT_FALSE(r.local_zip64);
    }
    // The name must be in the archive, as the iterator is dereferenced at once. Returns a copy of
    // the record.
    auto record = [&](std::string_view name) {
        return *std::find_if(zip.records.begin(), zip.records.end(), [&](const auto& r) { return r.name == name; });
    };
    EXPECT_EQ(record("custom/noext").data, std::string(3000, 'n'));
    EXPECT_LT(record("custom/noext").compressed_size, 100u);
    EXPECT_EQ(record("custom/maps/x.BSP").data, std::string(5000, 'b'));
    EXPECT_TRUE(zip.comment.empty());
}

TEST_F(BackupTest, PacksAreArchivedOnlyWhenAskedFor) {
    write_file(tf2.custom / "hud/a.res", "a");
    write_file(tf2.custom / "orvex-hud/.orvex-pack.json", "{}");
    write_file(tf2.disabled / "orvex-maps/maps/m.bsp", "m");
    write_file(tf2.disabled / "orvex-note.txt", "n");

    backup(out / "with.zip", true);
    auto members = names(test::read_zip(out / "with.zip"));
    // Sorting starts at the second name, so the comparison still proves that the marker comes
    // first.
    std::sort(members.begin() + 1, members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"orvex-backup.json", "custom/hud/a.res", "custom/orvex-hud/.orvex-pack.json",
                                                 "custom_disabled/orvex-maps/maps/m.bsp", "custom_disabled/orvex-note.txt"}));
    EXPECT_EQ(json::parse(test::read_zip(out / "with.zip").records[0].data)["includesOrvexPacks"], true);

    backup(out / "without.zip", false);
    // Both entries in custom_disabled carry the pack prefix, so that folder adds nothing here.
    EXPECT_EQ(names(test::read_zip(out / "without.zip")), (std::vector<std::string>{"orvex-backup.json", "custom/hud/a.res"}));
}

TEST_F(BackupTest, ProgressComesEveryTwentyFiveFilesAndOnceAtTheEndBeforeTheReply) {
    // 30 files make one full step of 25 and a rest of 5, so the end needs an event of its own.
    for (int i = 0; i < 30; ++i) write_file(tf2.custom / ("f" + std::to_string(i) + ".txt"), "x");
    backup(out / "b.zip");
    // All of them were recorded by the time the reply came back.
    EXPECT_EQ(progress(), (std::vector<json>{json{{"filesDone", 0}, {"filesTotal", 30}, {"restoring", false}},
                                             json{{"filesDone", 25}, {"filesTotal", 30}, {"restoring", false}},
                                             json{{"filesDone", 30}, {"filesTotal", 30}, {"restoring", false}}}));
}

TEST_F(BackupTest, EmptyFoldersGiveTheMarkerAloneAndOneEvent) {
    // The fixture creates neither custom nor custom_disabled, so both are missing here, which must
    // count as empty and not as an error.
    fs::remove_all(tf2.custom);
    const json info = backup(out / "empty.zip");
    const auto zip = test::read_zip(out / "empty.zip");
    ASSERT_EQ(zip.records.size(), 1u);
    EXPECT_EQ(json::parse(zip.records[0].data)["files"], 0);
    // The first and the last event would be equal, 0 of 0, and only one is sent.
    EXPECT_EQ(progress(), (std::vector<json>{json{{"filesDone", 0}, {"filesTotal", 0}, {"restoring", false}}}));
}

TEST_F(BackupTest, DestinationRules) {
    write_file(tf2.custom / "a.txt", "a");
    const test::Failure not_zip{"INVALID", "invalid input: backup file must end with .zip"};
    // ".zip" and "dir/.zip" are an extension with no name before it, "b.zip.bak" ends in another
    // extension, and the empty string leaves a path without a file name.
    for (const char* dest : {"b.txt", "b", ".zip", "b.zip.bak", "dir/.zip", ""})
        EXPECT_EQ(backup_failure(json{{"dest", (out / dest).string()}, {"includeOrvexPacks", false}}), not_zip) << dest;
    EXPECT_EQ(backup_failure(json{{"dest", (out / "b.zip").string()}}).code, "");  // refused by the dispatcher
    EXPECT_FALSE(fs::exists(out / "b.zip"));

    // Upper-case ZIP: accepted, its temporary file in lower case, the path as given.
    const json upper = backup(out / "deep/er/B.ZIP");
    EXPECT_EQ(upper["path"], (out / "deep/er/B.ZIP").string());
    const auto calls = core.fs().calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const FsCall& c) {
        return c.op == FsOp::Open && c.path == out / "deep/er/B.zip.tmp";
    }));

    // An existing destination is replaced, an existing temporary file overwritten.
    write_file(out / "old.zip", "an older backup");
    // Far longer than the new archive, so old bytes would remain at its end if the temporary file
    // were not truncated on opening.
    write_file(out / "old.zip.tmp", std::string(100000, 'j'));
    backup(out / "old.zip");
    EXPECT_EQ(test::read_zip(out / "old.zip").records.size(), 2u);
    EXPECT_FALSE(fs::exists(out / "old.zip.tmp"));

    // No destination: the data folder's backups, listed by list_backups.
    auto reply = core.call("backup_custom_folder", json{{"dest", nullptr}, {"includeOrvexPacks", false}});
    ASSERT_TRUE(reply.ok) << reply.payload;
    const json info = test::TestCore::payload(reply);
    const fs::path default_path = info["path"].get<std::string>();
    EXPECT_EQ(default_path.parent_path(), *core.app().paths.data_dir / "backups");
    EXPECT_TRUE(info["name"].get<std::string>().starts_with("custom-"));
    const json listed = test::TestCore::payload(core.call("list_backups"));
    // The archives written to the other folder above are not listed, only the one in the data
    // folder.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], info["path"]);
    EXPECT_EQ(listed[0]["size"], info["size"]);
}

TEST_F(BackupTest, AFileThatVanishesFailsWithIoAndKeepsTheOldBackup) {
    for (int i = 0; i < 5; ++i) write_file(tf2.custom / ("f" + std::to_string(i) + ".txt"), "x");
    write_file(out / "b.zip", "the previous backup");
    bool removed = false;
    // The hook sees each call before it is made: an errno value makes the call fail with it,
    // nullopt lets it go ahead.
    core.fs().before = [&](const FsCall& c) -> std::optional<int> {
        // The walk has listed it; it goes just before libzip opens it.
        if (c.op == FsOp::Open && c.path.parent_path() == tf2.custom && !removed) {
            // The flag limits the removal to one file. The removal goes through std::filesystem,
            // not through the hooked layer, so it does not call the hook again.
            removed = true;
            fs::remove(c.path);
        }
        return std::nullopt;
    };
    const auto failure = backup_failure(json{{"dest", (out / "b.zip").string()}, {"includeOrvexPacks", false}});
    EXPECT_EQ(failure.code, "IO");
    // Which of the five files is opened first depends on the order of the walk, so only the common
    // start of the name is checked.
    EXPECT_TRUE(failure.message.starts_with("cannot read " + tf2.custom.string() + "/f")) << failure.message;
    EXPECT_TRUE(failure.message.ends_with(": No such file or directory")) << failure.message;
    EXPECT_EQ(test::read_text(out / "b.zip"), "the previous backup");
    EXPECT_FALSE(fs::exists(out / "b.zip.tmp"));
    for (const auto& e : progress()) EXPECT_NE(e["filesDone"], e["filesTotal"]);  // no final event
}

// Files are deflated by workers well ahead of the archive's writing; a file that cannot
// be read far down the list stops the backup with its own error, while files after it
// are being deflated, and nothing of the unfinished archive stays. Without the fault the
// same tree is archived whole, every member's data as the file holds it.
TEST_F(BackupTest, AFileFailingFarDownTheListStopsTheBackupWhileFilesAheadAreDeflated) {
    constexpr int kFiles = 600;
    std::map<std::string, std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = fmt::format("hud/f{:03}.res", i);
        // Length and letter both depend on i, so data put under the wrong member shows in the
        // comparison. File 450, for example, has 3150 times the letter 'i' after its first line,
        // since 450 % 26 is 8.
        files["custom/" + name] = fmt::format("\"file\" \"{}\"\n", i) + std::string(static_cast<std::size_t>(i) * 7, 'a' + i % 26);
        write_file(tf2.custom / name, files["custom/" + name]);
    }
    write_file(out / "b.zip", "the previous backup");
    const fs::path unreadable = tf2.custom / "hud/f450.res";
    core.fs().before = [&](const FsCall& c) -> std::optional<int> {
        // Only this one path fails, so the error must name it and not a file that another worker
        // had in hand.
        return c.op == FsOp::Open && c.path == unreadable ? std::optional<int>(EIO) : std::nullopt;
    };
    const auto failure = backup_failure(json{{"dest", (out / "b.zip").string()}, {"includeOrvexPacks", false}});
    EXPECT_EQ(failure, (test::Failure{"IO", "cannot read " + unreadable.string() + ": Input/output error"}));
    EXPECT_EQ(test::read_text(out / "b.zip"), "the previous backup");
    EXPECT_FALSE(fs::exists(out / "b.zip.tmp"));

    // Without clearing the hook the second backup would fail on the same file.
    core.fs().before = nullptr;
    backup(out / "b.zip");
    const auto zip = test::read_zip(out / "b.zip");
    ASSERT_EQ(zip.records.size(), kFiles + 1u);
    std::map<std::string, std::string> archived;
    for (const auto& r : zip.records)
        if (r.name != "orvex-backup.json") {
            // The files end in .res and the largest is little over 4 KB, so neither the extension
            // nor the ratio rule stores them.
            EXPECT_EQ(r.method, test::kZipDeflate) << r.name;
            archived[r.name] = r.data;
        }
    // Comparing maps ignores the archive's order but catches a missing, extra or mixed-up member.
    EXPECT_EQ(archived, files);
}

TEST_F(BackupTest, AFailedWriteOrRenameKeepsTheOldBackupAndRemovesTheTemporaryFile) {
    write_file(tf2.custom / "a.txt", std::string(50000, 'a'));
    write_file(out / "b.zip", "the previous backup");
    const json args{{"dest", (out / "b.zip").string()}, {"includeOrvexPacks", false}};

    // Every write through the layer fails, so the archive is never completed.
    core.fs().before = [](const FsCall& c) -> std::optional<int> {
        return c.op == FsOp::Write ? std::optional<int>(ENOSPC) : std::nullopt;
    };
    EXPECT_EQ(backup_failure(args), (test::Failure{"IO", "I/O error: No space left on device"}));
    EXPECT_EQ(test::read_text(out / "b.zip"), "the previous backup");
    EXPECT_FALSE(fs::exists(out / "b.zip.tmp"));  // on the full disk, of all places

    // Replaces the write fault, so now the archive is written in full and only the last step, the
    // rename, fails.
    core.fs().before = [](const FsCall& c) -> std::optional<int> {
        return c.op == FsOp::Rename ? std::optional<int>(EIO) : std::nullopt;
    };
    EXPECT_EQ(backup_failure(args).code, "IO");
    EXPECT_EQ(test::read_text(out / "b.zip"), "the previous backup");
    EXPECT_FALSE(fs::exists(out / "b.zip.tmp"));
}

// A leftover is removed only if its name is "custom-", digits and ".zip.tmp", if it is a regular
// file, and if nobody holds its lock. Each kept entry breaks one of these conditions.
TEST_F(BackupTest, TemporaryFilesOfKilledBackupsGoOthersStay) {
    write_file(tf2.custom / "a.txt", "a");
    write_file(core.home() / "elsewhere.txt", "the player's");
    const std::map<std::string, std::string> kept = {
        {"custom-1700000001.zip.tmp", "a backup running in another process"},
        {"mine.zip.tmp", "another program's, or the player's"},
        {"custom-17x.zip.tmp", "not the default name"},
        {"custom-.zip.tmp", "not the default name"},
        {"custom-1700000003.zip", "a finished backup"},
    };
    for (const auto& [name, text] : kept) write_file(out / name, text);
    write_file(out / "custom-1700000000.zip.tmp", "left by a killed backup");
    fs::create_directories(out / "custom-1700000004.zip.tmp");  // a folder of that name is not ours
    // The name fits, but it is a link: both the link and the file it points to must survive.
    fs::create_symlink(core.home() / "elsewhere.txt", out / "custom-1700000002.zip.tmp");
    // The running backup holds its file locked, as every backup does.
    const int running = ::open((out / "custom-1700000001.zip.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    // A flock lock belongs to the open file, not to the process, so a second open in this same
    // process meets it just as another process would. It has to be held until the backup has
    // returned.
    ASSERT_EQ(::flock(running, LOCK_EX), 0);

    backup(out / "b.zip");
    ::close(running);
    EXPECT_FALSE(fs::exists(out / "custom-1700000000.zip.tmp"));
    for (const auto& [name, text] : kept) EXPECT_EQ(test::read_text(out / name), text) << name;
    EXPECT_TRUE(fs::is_directory(out / "custom-1700000004.zip.tmp"));
    EXPECT_TRUE(fs::is_symlink(out / "custom-1700000002.zip.tmp"));
    EXPECT_EQ(test::read_text(core.home() / "elsewhere.txt"), "the player's");
    EXPECT_FALSE(fs::exists(out / "b.zip.tmp"));
}

// These names are legal on Linux, so the files can exist, but the restore would refuse them as
// member names. The error must therefore come while the previous backup is still in place.
TEST_F(BackupTest, NamesTheRestoreWouldRefuseFailTheBackupBeforeItIsWritten) {
    const struct {
        std::string file;  // relative to custom
        // Used for two names that differ in one byte that is not valid UTF-8. If such bytes were
        // replaced by U+FFFD, both files would get the same member name.
        std::string other; // a second file written beside it, or empty
    } cases[] = {
        {"hud/con.txt", ""},       {"hud/a:b.txt", ""},       {"hud/a\\b.txt", ""},     {"config$", ""},
        {"trailing.", ""},         {"lpt\xC2\xB9.txt", ""},   {"bad\xFFname", "bad\xFEname"},
        {std::string(200, 'x') + "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", ""},
    };
    write_file(out / "b.zip", "the previous backup");
    for (const auto& c : cases) {
        // Starting from an empty folder leaves the case's own files as the only possible cause of
        // the refusal; fine.txt is a valid neighbour.
        fs::remove_all(tf2.custom);
        write_file(tf2.custom / "fine.txt", "ok");
        write_file(tf2.custom / c.file, "1");
        if (!c.other.empty()) write_file(tf2.custom / c.other, "2");
        const auto failure = backup_failure(json{{"dest", (out / "b.zip").string()}, {"includeOrvexPacks", false}});
        EXPECT_EQ(failure.code, "UNSAFE_PATH") << failure.message;
        // The message gives the path on disk, not the member name.
        EXPECT_TRUE(failure.message.starts_with("unsafe path rejected: " + tf2.custom.string() + "/")) << failure.message;
        EXPECT_FALSE(fs::exists(out / "b.zip.tmp"));
        EXPECT_EQ(test::read_text(out / "b.zip"), "the previous backup");
    }
}

TEST_F(BackupTest, NeverArchivesItsOwnDestinationOrTemporaryFile) {
    write_file(tf2.custom / "hud/a.res", "a");
    write_file(tf2.custom / "saves/mine.zip", "the previous backup, inside custom");
    write_file(tf2.custom / "saves/mine.zip.tmp", "a leftover temporary file");
    // Reached through a link to the tf folder, so only the real paths can tell.
    fs::create_symlink(tf2.tf, core.home() / "tf-link");
    // The destination is spelled through the link while the walk sees the real path, so comparing
    // the two as text would not match and the old backup would be archived into the new one.
    backup(core.home() / "tf-link/custom/saves/mine.zip");
    auto members = names(test::read_zip(tf2.custom / "saves/mine.zip"));
    EXPECT_EQ(members, (std::vector<std::string>{"orvex-backup.json", "custom/hud/a.res"}));
}

TEST_F(BackupTest, HighlyCompressibleLargeFilesAreStoredSoTheBackupStaysRestorable) {
    // Long runs of one byte deflate at several hundred to one, above the ratio that counts as
    // suspicious. Stored, the member has a ratio of 1.
    write_file(tf2.custom / "zeros.dat", std::string(3 << 20, '\0'));
    write_file(tf2.custom / "text.txt", std::string(2 << 20, 'x') );
    // This shrinks just as well, but it is under 1 MiB, where the ratio is not held against a
    // member, so it stays deflated.
    write_file(tf2.custom / "small.txt", std::string(100000, 'y'));
    backup(out / "b.zip");
    for (const auto& r : test::read_zip(out / "b.zip", true).records) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.method, r.name == "custom/small.txt" || r.name == "orvex-backup.json" ? test::kZipDeflate : test::kZipStored);
    }
    // The restore is the real proof: it has to accept what the backup wrote.
    auto restored = core.call("restore_custom_backup", json{{"path", (out / "b.zip").string()}});
    EXPECT_TRUE(restored.ok) << restored.payload;
}

// Stored files are read in pieces far larger than libzip's own reads: every byte of
// a file spanning several pieces, the last one short, must land in its member once.
TEST_F(BackupTest, StoredFilesLongerThanOneReadAreArchivedWhole) {
    std::map<std::string, std::string> files;
    // An empty file, one just under 8 KiB, one a single byte over 1 MiB, and one of 2,633,785
    // bytes, which ends in a short piece.
    const std::size_t sizes[] = {0, 8191, (1 << 20) + 1, (5 << 20) / 2 + 12345};
    for (const std::size_t size : sizes) {
        std::string bytes(size, '\0');
        // The bytes vary with their position, so a piece that is repeated, skipped or shifted
        // changes the content and not only the length.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        const std::string name = "custom/pak" + std::to_string(size) + ".vpk";
        write_file(tf2.tf / name, bytes);
        // Moved only after the file has been written, as bytes is empty to rely on no longer.
        files[name] = std::move(bytes);
    }
    backup(out / "b.zip");
    std::map<std::string, std::string> archived;
    for (const auto& r : test::read_zip(out / "b.zip").records)
        if (r.name != "orvex-backup.json") {
            EXPECT_EQ(r.method, test::kZipStored) << r.name;
            archived[r.name] = r.data;
        }
    EXPECT_EQ(archived, files);
}

// A member that deflates too far makes the archive be written a second time, stored;
// the progress of that second writing must not start the bar again.
TEST_F(BackupTest, ProgressOnlyMovesForwardWhenTheArchiveIsWrittenAgain) {
    // With zeros.dat this makes 27 files: one step at 25 and a different number at the end.
    for (int i = 0; i < 26; ++i) write_file(tf2.custom / ("f" + std::to_string(i) + ".txt"), "x");
    write_file(tf2.custom / "zeros.dat", std::string(3 << 20, '\0'));
    backup(out / "b.zip");
    for (const auto& r : test::read_zip(out / "b.zip", true).records) {
        if (r.name == "custom/zeros.dat") {
            EXPECT_EQ(r.method, test::kZipStored);  // so it was written again
        }
    }
    std::vector<int> done;
    for (const auto& e : progress()) {
        EXPECT_EQ(e["filesTotal"], 27);
        done.push_back(e["filesDone"].get<int>());
    }
    // The second writing passes 0 and 25 again, yet each number may appear only once.
    EXPECT_EQ(done, (std::vector<int>{0, 25, 27}));
}

TEST_F(BackupTest, ListBackupsNewestFirst) {
    EXPECT_EQ(test::TestCore::payload(core.call("list_backups")), json::array());  // no folder yet
    const fs::path dir = *core.app().paths.data_dir / "backups";
    write_file(dir / "old.zip", "1");
    write_file(dir / "new.zip", "22");
    write_file(dir / "tie-a.zip", "333");
    write_file(dir / "tie-b.zip", "4444");
    // The listing matches ".zip" in lower case only, so this file is missing from the expected
    // order, although a backup accepts an upper-case destination.
    write_file(dir / "UPPER.ZIP", "5");
    write_file(dir / "notes.txt", "6");
    // A folder whose name ends in .zip is listed like a file; its time, 50, puts it last.
    fs::create_directories(dir / "folder.zip");
    // Times are set explicitly, since files written one after another could share a time and leave
    // the order open.
    test::set_mtime(dir / "old.zip", 100);
    test::set_mtime(dir / "new.zip", 200);
    test::set_mtime(dir / "tie-a.zip", 150);
    test::set_mtime(dir / "tie-b.zip", 150);
    test::set_mtime(dir / "folder.zip", 50);

    const json listed = test::TestCore::payload(core.call("list_backups"));
    std::vector<std::string> order;
    for (const auto& b : listed) order.push_back(b["name"]);
    // Equal times keep the folder's own order.
    std::vector<std::string> ties;
    // Reads the order from the same folder, as it depends on the file system and cannot be written
    // down here.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("tie-")) ties.push_back(e.path().filename().string());
    EXPECT_EQ(order, (std::vector<std::string>{"new.zip", ties[0], ties[1], "old.zip", "folder.zip"}));
    // "created" is the modification time in seconds, and "size" counts the two bytes of "22".
    EXPECT_EQ(listed[0], (json{{"path", (dir / "new.zip").string()}, {"name", "new.zip"}, {"size", 2}, {"created", 200}}));

    // A path that is not UTF-8 cannot be written into the reply: the whole list fails.
    write_file(dir / "bad\xFF.zip", "7");
    EXPECT_EQ(test::failure_of(core.call("list_backups")),
              (test::Failure{"", "\"JSON error: path contains invalid UTF-8 characters\""}));
}

}  // namespace
}  // namespace orvex
