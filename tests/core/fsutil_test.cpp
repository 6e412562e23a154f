/*
 * Checks the file helpers against real files in a temporary folder: moving with retries, turning
 * system errors into coded errors, hashing and reading with limits. The retry tests pass in a
 * scripted rename whose sleep only advances a counter, so a schedule of several seconds is checked
 * at once. That script refuses a set number of attempts and then hands over to the system's
 * rename, so a move that succeeds is a real one on disk.
 */
#include <gtest/gtest.h>

#include "core/fsutil.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::TempDir;

// Refuses the first `busy_attempts` renames with `busy_error`, then renames for real.
class ScriptedRenameOps final : public RenameOps {
public:
    ScriptedRenameOps(int busy_attempts, int busy_error) : busy_(busy_attempts), error_(busy_error) {}
    std::expected<void, SystemError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        attempt_times.push_back(clock_ms);
        // The counter drops on each attempt: starting from 5 it refuses at 5, 4, 3, 2 and 1, and
        // the sixth attempt finds 0 and reaches the real rename. A start of 0 refuses nothing.
        if (busy_-- > 0) return std::unexpected(SystemError::from_errno(error_));
        return system_rename_ops().rename(from, to);
    }
    // Only this moves the clock, so each attempt time is the sum of the waits asked for before it.
    void sleep(std::chrono::milliseconds d) override { clock_ms += static_cast<int>(d.count()); }

    std::vector<int> attempt_times;
    int clock_ms = 0;

private:
    int busy_;
    int error_;
};

TEST(RenameWithRetryTest, BusySourceIsRetriedOnTheFixedSchedule) {
    TempDir dir;
    test::write_file(dir / "a", "x");
    // Held for the first two seconds: the sixth attempt (at 3.85 s) moves it.
    ScriptedRenameOps ops(5, EBUSY);
    ASSERT_TRUE(rename_with_retry(dir / "a", dir / "b", ops));
    // The waits are 100, 250, 500, 1000 and 2000 ms, and their running sums are the times listed
    // here.
    EXPECT_EQ(ops.attempt_times, (std::vector<int>{0, 100, 350, 850, 1850, 3850}));
    EXPECT_TRUE(std::filesystem::exists(dir / "b"));
}

TEST(RenameWithRetryTest, StillBusyAfterSevenAttemptsIsInUseNamingTheSource) {
    TempDir dir;
    test::write_file(dir / "a", "x");
    // A hundred refusals outlast the schedule, so the retries must end by their own limit.
    ScriptedRenameOps ops(100, EACCES);  // access denied counts as busy
    auto r = rename_with_retry(dir / "a", dir / "b", ops);
    ASSERT_FALSE(r);
    // One more wait, of 3000 ms, comes before the seventh and last attempt: 3850 + 3000 = 6850.
    EXPECT_EQ(ops.attempt_times, (std::vector<int>{0, 100, 350, 850, 1850, 3850, 6850}));
    EXPECT_EQ(r.error().code(), "IN_USE");
    EXPECT_EQ(r.error().message(), (dir / "a").string() +
                                       " is in use by another program \u2014 close TF2 and try again (Permission denied)");
}

TEST(RenameWithRetryTest, OtherFailuresStopAtOnce) {
    TempDir dir;
    // The script refuses nothing here, so the error is the real one for a source that does not
    // exist.
    ScriptedRenameOps ops(0, 0);
    auto r = rename_with_retry(dir / "missing", dir / "b", ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(ops.attempt_times.size(), 1u);
    EXPECT_EQ(r.error().code(), "IO");
    EXPECT_EQ(r.error().message(), "cannot move " + (dir / "missing").string() + ": No such file or directory");
}

TEST(RenameWithRetryTest, FilesReplaceFilesButFoldersNeverReplaceAnything) {
    TempDir dir;
    test::write_file(dir / "new.txt", "new");
    test::write_file(dir / "old.txt", "old");
    ASSERT_TRUE(move_path(dir / "new.txt", dir / "old.txt"));
    EXPECT_EQ(test::read_text(dir / "old.txt"), "new");

    std::filesystem::create_directories(dir / "src" / "inner");
    std::filesystem::create_directories(dir / "empty_target");
    // A plain POSIX rename would let a folder take the place of an empty one, so the refusal has
    // to be made apart from it.
    auto r = move_path(dir / "src", dir / "empty_target");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "IO");
    // A refused move must leave the source whole, as the next move uses it again.
    EXPECT_TRUE(std::filesystem::exists(dir / "src" / "inner"));
    ASSERT_TRUE(move_path(dir / "src", dir / "moved"));
    EXPECT_TRUE(std::filesystem::exists(dir / "moved" / "inner"));
}

TEST(FsErrorTest, BusyCodesBecomeInUseOthersNameTheAction) {
    for (int code : {EBUSY, ETXTBSY, EACCES, EPERM}) {
        EXPECT_TRUE(is_in_use_error(SystemError::from_errno(code))) << code;
        EXPECT_EQ(fs_error("cannot delete", "/x", SystemError::from_errno(code)).code(), "IN_USE");
    }
    // Code 0, which stands for no error, must not count as busy either.
    for (int code : {ENOENT, EEXIST, ENOSPC, 0}) EXPECT_FALSE(is_in_use_error(SystemError::from_errno(code))) << code;
    // The byte FF never occurs in valid UTF-8, so the message must carry the replacement character
    // U+FFFD in its place.
    auto e = fs_error("cannot delete", std::string("/tf/\xFFname"), SystemError::from_errno(ENOSPC));
    EXPECT_EQ(e.code(), "IO");
    EXPECT_EQ(e.message(), "cannot delete /tf/\uFFFDname: No space left on device");
}

TEST(HashFileTest, Sha256InLowerCaseHex) {
    TempDir dir;
    test::write_file(dir / "empty", "");
    test::write_file(dir / "abc", "abc");
    std::string big((1 << 20) + 7, 'a');  // crosses a block boundary
    test::write_file(dir / "big", big);
    EXPECT_EQ(*hash_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(*hash_file(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Only the length is checked: SHA-256 gives 32 bytes, each written as two hex digits.
    EXPECT_EQ(hash_file(dir / "big")->size(), 64u);
    EXPECT_FALSE(hash_file(dir / "missing"));
}

TEST(ReadFileTest, LimitsRefuseFifosAndLargeFiles) {
    TempDir dir;
    test::write_file(dir / "small", "12345");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The limit is inclusive: five bytes pass a limit of 5, while a limit of 4 refuses the same
    // file with EFBIG.
    EXPECT_EQ(*read_file(dir / "small", {5, true}), "12345");
    EXPECT_EQ(read_file(dir / "small", {4, true}).error().code, EFBIG);
    EXPECT_EQ(read_file(dir / "fifo", {1024, true}).error().code, EINVAL);  // returns instead of waiting for a writer
    EXPECT_EQ(read_file(dir.path(), {1024, true}).error().code, EINVAL);
    EXPECT_EQ(read_file(dir / "missing").error().code, ENOENT);
}

}  // namespace
}  // namespace orvex
