// Archives of more than 4 GiB. Each case writes and reads several GiB and takes
// minutes, so they are disabled in the default run; run them with
//   build/tests/custom_tests --gtest_also_run_disabled_tests --gtest_filter='*Huge*'
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "custom/backup_fixture.hpp"
#include "custom/custom_fixture.hpp"
#include "custom/zip_builder.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

void sparse_file(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
    ::close(fd);
}

TEST(BackupHuge, DISABLED_FilesFromFourGibibytesOnStartAsLargeMembersAndComeBack) {
    for (const std::uint64_t size : {4'294'967'294ull, 4'294'967'296ull}) {
        SCOPED_TRACE(size);
        test::Tf2Fixture tf2;
        sparse_file(tf2.custom / "pak01_000.vpk", size);
        test::write_file(tf2.custom / "small.cfg", "small");
        const fs::path archive = tf2.core.home() / "huge.zip";
        auto reply = tf2.core.call("backup_custom_folder", json{{"dest", archive.string()}, {"includeOrvexPacks", false}});
        ASSERT_TRUE(reply.ok) << reply.payload;
        for (const auto& r : test::read_zip(archive, true).records) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.local_zip64, r.name == "custom/pak01_000.vpk" && size > 4'294'967'294ull);
            if (r.name == "custom/pak01_000.vpk") {
                EXPECT_EQ(r.size, size);
            }
        }
        fs::remove(tf2.custom / "pak01_000.vpk");
        reply = tf2.core.call("restore_custom_backup", json{{"path", archive.string()}});
        ASSERT_TRUE(reply.ok) << reply.payload;
        EXPECT_EQ(fs::file_size(tf2.custom / "pak01_000.vpk"), size);
        EXPECT_EQ(test::read_text(tf2.custom / "small.cfg"), "small");
    }
}

// libzip 1.7 records a size of exactly 0xFFFFFFFF as "in the ZIP64 field" and leaves
// it out of that field, so such an archive cannot be read back: the backup says so
// instead of reporting a backup that can never be restored.
TEST(BackupHuge, DISABLED_AFileOfExactly4294967295BytesIsRefusedNotSavedBroken) {
    test::Tf2Fixture tf2;
    sparse_file(tf2.custom / "pak01_000.vpk", 4'294'967'295ull);
    const fs::path archive = tf2.core.home() / "huge.zip";
    test::write_file(archive, "the previous backup");
    const auto failure = test::failure_of(
        tf2.core.call("backup_custom_folder", json{{"dest", archive.string()}, {"includeOrvexPacks", false}}));
    EXPECT_EQ(failure, (test::Failure{"ZIP", "zip error: " + (tf2.custom / "pak01_000.vpk").string() +
                                                 ": files of exactly 4294967295 bytes cannot be backed up"}));
    EXPECT_EQ(test::read_text(archive), "the previous backup");
}

}  // namespace
}  // namespace orvex
