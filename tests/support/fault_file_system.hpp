#pragma once
// A file system for tests: the real calls, with failures injected per call and
// waits that only record their length.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace orvex::test {

enum class FsOp { Rename, RenameNoReplace, Unlink, Rmdir, Mkdir, Open, Link, Fsync, FreeSpace, Write, SyncVolume, SyncVolumeAhead };

struct FsCall {
    FsOp op;
    std::filesystem::path path;    // the source of a rename or link
    std::filesystem::path target;  // the destination of a rename or link, else empty
};

class FaultFileSystem final : public FileSystem {
public:
    // Runs before each call; an errno it returns fails the call without making it.
    std::function<std::optional<int>(const FsCall&)> before;
    // Runs after each call that was made, with its outcome.
    std::function<void(const FsCall&, bool ok)> after;
    // When set, free_space reports this instead of the volume's figure.
    std::optional<std::uint64_t> free_bytes;

    SysResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void sleep(std::chrono::milliseconds delay) override;
    SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    SysResult<void> unlink(const std::filesystem::path& path) override;
    SysResult<void> rmdir(const std::filesystem::path& path) override;
    // Recorded as Unlink and Rmdir with the full path, so a failure injected at a
    // path hits the removal however it is made.
    SysResult<void> unlink_at(int folder, const std::filesystem::path& path) override;
    SysResult<void> rmdir_at(int folder, const std::filesystem::path& path) override;
    SysResult<void> mkdir(const std::filesystem::path& path) override;
    SysResult<UniqueFd> open(const std::filesystem::path& path, int flags, unsigned mode = 0644) override;
    SysResult<void> link(const std::filesystem::path& from, const std::filesystem::path& to) override;
    SysResult<void> fsync(int fd) override;
    SysResult<std::uint64_t> free_space(const std::filesystem::path& path) override;
    // Writes pass through `before` and `after` (path and target empty) but are not
    // kept in calls(): an archive makes hundreds of thousands of them.
    SysResult<std::size_t> write(int fd, const void* data, std::size_t size) override;
    SysResult<void> sync_volume(int fd) override;
    void start_writeback(int fd) override;
    // Recorded with the folder; a failure `before` injects only skips the flush,
    // as the real call's outcome is not looked at either.
    void sync_volume_ahead(const std::filesystem::path& folder) override;

    std::vector<std::chrono::milliseconds> sleeps() const;
    std::vector<FsCall> calls() const;

private:
    template <class T, class F>
    SysResult<T> run(FsCall call, F&& real);

    mutable std::mutex m_;
    std::vector<std::chrono::milliseconds> sleeps_;
    std::vector<FsCall> calls_;
};

}  // namespace orvex::test
