#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "core/log.hpp"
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

// The restore runs in a child process that kills itself at the point; then every file
// of the old folders must exist in exactly one place: the live folders, a snapshot, or
// an extraction folder (where carried packs wait during the swap).
TEST(RestoreKill, EveryFileOfTheOldFoldersSurvivesInExactlyOnePlace) {
    test::TempDir dir;
    const fs::path tf = dir / "Team Fortress 2/tf";
    const fs::path archive = dir / "backup.zip";
    std::vector<test::ZipMember> members{test::backup_marker_member()};
    for (int i = 0; i < 40; ++i) {
        test::ZipMember m;
        m.name = (i % 2 ? "custom/new/f" : "custom_disabled/new/f") + std::to_string(i);
        m.data = "backup " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 1000, 'b');
        m.method = i % 3 ? test::kZipDeflate : test::kZipStored;
        members.push_back(std::move(m));
    }
    test::write_zip(archive, members);

    std::vector<KillPoint> points = {{"during extraction", FsOp::Write, 3, true},
                                     {"after extraction", FsOp::SyncVolume, 1, true}};
    for (int k = 1; k <= 6; ++k) {
        points.push_back({"before move " + std::to_string(k), FsOp::RenameNoReplace, k, false});
        points.push_back({"after move " + std::to_string(k), FsOp::RenameNoReplace, k, true});
    }

    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.what);
        fs::remove_all(tf);
        write_file(tf / "gameinfo.txt", "\"GameInfo\" {}");
        write_file(tf / "custom/hud/resource/ui/a.res", "live hud");
        write_file(tf / "custom/maps/m.bsp", std::string(30000, 'm'));
        write_file(tf / "custom/orvex-hud/.orvex-pack.json", "{\"key\":\"hud\"}");
        write_file(tf / "custom/orvex-hud/resource/x.res", "installed pack");
        write_file(tf / "custom_disabled/old/readme.txt", "live disabled");
        write_file(tf / "custom_disabled/orvex-maps/maps/x.bsp", "disabled pack");
        const test::TreeDigest before = test::top_folders_digest(tf);

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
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
            Tf2Install install{tf.parent_path(), tf, tf / "custom", std::nullopt, "manual"};
            auto report = restore_backup_blocking({archive, install, fs, Logger::discard(), {}});
            ::_exit(report ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the restore ran past the kill point";

        std::vector<fs::path> places{tf};
        for (const char* staging : {"orvex_staging/pre-restore", "orvex_staging/restore"})
            if (fs::exists(tf / staging))
                for (const auto& e : fs::directory_iterator(tf / staging)) places.push_back(e.path());
        EXPECT_EQ(test::misplaced_files(before, places), (std::map<std::string, int>{}));
    }
}

}  // namespace
}  // namespace orvex
