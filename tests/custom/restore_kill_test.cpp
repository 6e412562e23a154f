#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "core/log.hpp"
#include "custom/backup/backup_writer.hpp"
#include "custom/backup/restore_worker.hpp"
#include "custom/backup_fixture.hpp"
#include "custom/zip_builder.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::FsCall;
using test::FsOp;
using test::write_file;

// Where the restoring process dies.
struct KillPoint {
    std::string what;
    FsOp op;
    int nth;      // the nth call of that kind, counted from 1
    bool after;   // once it is done, else before it is made
};

// The tf folder of the kill tests: loose files, a pack in each folder.
void make_tf(const fs::path& tf) {
    fs::remove_all(tf);
    write_file(tf / "gameinfo.txt", "\"GameInfo\" {}");
    write_file(tf / "custom/hud/resource/ui/a.res", "live hud");
    write_file(tf / "custom/maps/m.bsp", std::string(30000, 'm'));
    write_file(tf / "custom/orvex-hud/.orvex-pack.json", "{\"key\":\"hud\"}");
    write_file(tf / "custom/orvex-hud/resource/x.res", "installed pack");
    write_file(tf / "custom_disabled/old/readme.txt", "live disabled");
    write_file(tf / "custom_disabled/orvex-maps/maps/x.bsp", "disabled pack");
}

// The marker and `files` members of growing size under both folders.
void write_backup(const fs::path& archive, int files) {
    std::vector<test::ZipMember> members{test::backup_marker_member()};
    for (int i = 0; i < files; ++i) {
        test::ZipMember m;
        m.name = (i % 2 ? "custom/new/f" : "custom_disabled/new/f") + std::to_string(i);
        m.data = "backup " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 1000, 'b');
        m.method = i % 3 ? test::kZipDeflate : test::kZipStored;
        members.push_back(std::move(m));
    }
    test::write_zip(archive, members);
}

Tf2Install install_at(const fs::path& tf) { return Tf2Install{tf.parent_path(), tf, tf / "custom", std::nullopt, "manual"}; }

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> out;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
}

// Runs `work` in a child process that kills itself at the point; true when it died
// there (it may also end before it gets there).
bool run_killed(const KillPoint& point, const std::function<bool(FileSystem&)>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork";
        return false;
    }
    if (pid == 0) {
        test::FaultFileSystem fs;
        int seen = 0;
        auto hit = [&](const FsCall& c) { return c.op == point.op && ++seen == point.nth; };
        fs.before = [&](const FsCall& c) -> std::optional<int> {
            if (!point.after && hit(c)) ::raise(SIGKILL);
            return std::nullopt;
        };
        fs.after = [&](const FsCall& c, bool ok) {
            if (point.after && ok && hit(c)) ::raise(SIGKILL);
        };
        ::_exit(work(fs) ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot wait for the child";
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool restore_with(const fs::path& archive, const fs::path& tf, FileSystem& fs) {
    return static_cast<bool>(restore_backup_blocking({archive, install_at(tf), fs, Logger::discard(), {}}));
}

// How many calls of one kind a run makes at most, roughly.
struct CallRange {
    FsOp op;
    int most;
};

// The restore makes every kind of call; a backup writes, and opens and renames little.
const std::vector<CallRange> kRestoreCalls = {{FsOp::Write, 80}, {FsOp::Open, 60},   {FsOp::Mkdir, 16},
                                              {FsOp::RenameNoReplace, 6}, {FsOp::Unlink, 30}, {FsOp::Rmdir, 12},
                                              {FsOp::SyncVolume, 1}, {FsOp::Fsync, 4}};
const std::vector<CallRange> kBackupCalls = {{FsOp::Write, 120}, {FsOp::Open, 4}, {FsOp::Rename, 1}};

// A call picked at random from `calls`, before or after it is made.
KillPoint random_point(std::mt19937& random, const std::vector<CallRange>& calls) {
    const CallRange& r = calls[std::uniform_int_distribution<std::size_t>(0, calls.size() - 1)(random)];
    const int nth = std::uniform_int_distribution<int>(1, r.most)(random);
    const bool after = std::uniform_int_distribution<int>(0, 1)(random) == 1;
    return {"call kind " + std::to_string(static_cast<int>(r.op)) + " #" + std::to_string(nth) + (after ? " after" : " before"),
            r.op, nth, after};
}

// The restore runs in a child process that kills itself at the point; then every file
// of the old folders must exist in exactly one place: the live folders, a snapshot, or
// an extraction folder (where carried packs wait during the swap).
TEST(RestoreKill, EveryFileOfTheOldFoldersSurvivesInExactlyOnePlace) {
    test::TempDir dir;
    const fs::path tf = dir / "Team Fortress 2/tf";
    const fs::path archive = dir / "backup.zip";
    write_backup(archive, 40);

    std::vector<KillPoint> points = {{"during extraction", FsOp::Write, 3, true},
                                     {"after extraction", FsOp::SyncVolume, 1, true}};
    for (int k = 1; k <= 6; ++k) {
        points.push_back({"before move " + std::to_string(k), FsOp::RenameNoReplace, k, false});
        points.push_back({"after move " + std::to_string(k), FsOp::RenameNoReplace, k, true});
    }

    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.what);
        make_tf(tf);
        const test::TreeDigest before = test::top_folders_digest(tf);
        ASSERT_TRUE(run_killed(point, [&](FileSystem& fs) { return restore_with(archive, tf, fs); }))
            << "the restore ran past the kill point";

        std::vector<fs::path> places{tf};
        for (const char* staging : {"orvex_staging/pre-restore", "orvex_staging/restore"})
            for (const fs::path& p : entries_of(tf / staging)) places.push_back(p);
        EXPECT_EQ(test::misplaced_files(before, places), (std::map<std::string, int>{}));
    }
}

// Two restores killed at random moments, then one that runs to its end: every file of
// the old folders is still in exactly one place, and no extraction folder is left but
// one whose swap was cut short while it held the player's folders.
TEST(RestoreKill, LeftoversOfRestoresKilledAtRandomMomentsGoAndNoFileIsLost) {
    test::TempDir dir;
    const fs::path tf = dir / "Team Fortress 2/tf";
    const fs::path archive = dir / "backup.zip";
    write_backup(archive, 40);
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);

    for (int round = 0; round < 10; ++round) {
        make_tf(tf);
        const test::TreeDigest before = test::top_folders_digest(tf);
        for (int k = 0; k < 2; ++k) {
            const KillPoint point = random_point(random, kRestoreCalls);
            SCOPED_TRACE(point.what);
            (void)run_killed(point, [&](FileSystem& fs) { return restore_with(archive, tf, fs); });
        }
        auto last = restore_backup_blocking({archive, install_at(tf), system_file_system(), Logger::discard(), {}});
        ASSERT_TRUE(last) << last.error().message();

        std::vector<fs::path> places{tf};
        for (const char* staging : {"orvex_staging/pre-restore", "orvex_staging/restore"})
            for (const fs::path& p : entries_of(tf / staging)) places.push_back(p);
        EXPECT_EQ(test::misplaced_files(before, places), (std::map<std::string, int>{})) << "round " << round;
        for (const fs::path& left : entries_of(tf / "orvex_staging/restore")) {
            EXPECT_TRUE(fs::exists(left / ".swapping")) << left;
            EXPECT_FALSE(test::top_folders_digest(left).empty()) << left;
        }
    }
}

// A restore in another process, stopped while it extracts, keeps its extraction folder
// through a whole restore of this process, and then finishes.
TEST(RestoreKill, ARestoreRunningInAnotherProcessKeepsItsExtractionFolder) {
    test::TempDir dir;
    const fs::path tf = dir / "Team Fortress 2/tf";
    const fs::path archive = dir / "backup.zip";
    write_backup(archive, 40);
    make_tf(tf);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        test::FaultFileSystem fs;
        int writes = 0;
        fs.before = [&](const FsCall& c) -> std::optional<int> {
            if (c.op == FsOp::Write && ++writes == 3) {
                char byte = 'r';
                if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(4);
            }
            return std::nullopt;
        };
        auto report = restore_backup_blocking({archive, install_at(tf), fs, Logger::discard(), {}});
        ::_exit(report ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other restore ended before it extracted";
    const auto theirs = entries_of(tf / "orvex_staging/restore");
    ASSERT_EQ(theirs.size(), 1u);

    auto ours = restore_backup_blocking({archive, install_at(tf), system_file_system(), Logger::discard(), {}});
    EXPECT_TRUE(ours) << ours.error().message();
    EXPECT_TRUE(fs::is_directory(theirs[0]));

    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other restore failed";
    EXPECT_TRUE(entries_of(tf / "orvex_staging/restore").empty());
    ::close(ready[0]);
    ::close(go[1]);
}

// Backups killed at random moments leave their temporary files; the next backup into
// the same folder removes them, and never the files it does not own.
TEST(BackupKill, TemporaryFilesOfBackupsKilledAtRandomMomentsGoWithTheNextBackup) {
    test::TempDir dir;
    const fs::path tf = dir / "Team Fortress 2/tf";
    make_tf(tf);
    // Data that does not deflate, so that the archive takes many writes.
    std::mt19937 bytes(7);
    for (int i = 0; i < 40; ++i) {
        std::string data(5000u * static_cast<unsigned>(i), '\0');
        for (char& c : data) c = static_cast<char>(bytes());
        write_file(tf / "custom/many" / ("f" + std::to_string(i)), data);
    }
    const fs::path out = dir / "backups";
    write_file(out / "notes.zip.tmp", "the player's");
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);

    int killed = 0;
    for (int round = 0; round < 12; ++round) {
        const KillPoint point = random_point(random, kBackupCalls);
        SCOPED_TRACE(point.what);
        const fs::path dest = out / ("custom-" + std::to_string(1'700'000'000 + round) + ".zip");
        if (run_killed(point, [&](FileSystem& fs) { return static_cast<bool>(write_custom_backup({tf, false, dest, fs, {}})); }))
            ++killed;
    }
    EXPECT_GT(killed, 0);
    const fs::path last = out / "custom-1800000000.zip";
    ASSERT_TRUE(write_custom_backup({tf, false, last, system_file_system(), {}}));
    const std::size_t members = test::read_zip(last).records.size();
    for (const fs::path& p : entries_of(out)) {
        const std::string name = p.filename();
        if (name == "notes.zip.tmp") continue;
        EXPECT_TRUE(name.ends_with(".zip")) << name;
        EXPECT_EQ(test::read_zip(p).records.size(), members) << name;  // only whole archives
    }
    EXPECT_EQ(test::read_text(out / "notes.zip.tmp"), "the player's");
}

}  // namespace
}  // namespace orvex
