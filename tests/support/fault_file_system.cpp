/*
 * Forwards file operations to the system file system while letting a test watch them and make them
 * fail. Most pass through run, which records the call, asks `before` for an errno, makes the real
 * call and tells `after` how it went. The mutex guards the recorded calls and sleeps but not the
 * hooks or free_bytes, so set those before other threads use the object.
 */
#include "support/fault_file_system.hpp"

namespace orvex::test {

// The call is recorded first, so calls() also lists attempts that `before` made fail.
template <class T, class F>
SysResult<T> FaultFileSystem::run(FsCall call, F&& real) {
    {
        // The lock ends with this block: a hook may then call calls() or another operation here
        // without deadlocking on the non-recursive mutex.
        std::lock_guard l(m_);
        calls_.push_back(call);
    }
    if (before) {
        // With ENOSPC from the hook, the caller gets that error, the disk is untouched and `after`
        // is not run.
        if (auto injected = before(call)) return std::unexpected(SystemError::from_errno(*injected));
    }
    SysResult<T> r = real();
    if (after) after(call, r.has_value());
    return r;
}

SysResult<void> FaultFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return run<void>({FsOp::Rename, from, to}, [&] { return system_file_system().rename(from, to); });
}

void FaultFileSystem::sleep(std::chrono::milliseconds delay) {
    // Returns at once, so code that waits between retries runs without delay; the wait does not
    // appear in calls().
    std::lock_guard l(m_);
    sleeps_.push_back(delay);
}

SysResult<void> FaultFileSystem::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return run<void>({FsOp::RenameNoReplace, from, to},
                     [&] { return system_file_system().rename_no_replace(from, to); });
}

SysResult<void> FaultFileSystem::unlink(const std::filesystem::path& path) {
    return run<void>({FsOp::Unlink, path, {}}, [&] { return system_file_system().unlink(path); });
}

SysResult<void> FaultFileSystem::rmdir(const std::filesystem::path& path) {
    return run<void>({FsOp::Rmdir, path, {}}, [&] { return system_file_system().rmdir(path); });
}

SysResult<void> FaultFileSystem::unlink_at(int folder, const std::filesystem::path& path) {
    return run<void>({FsOp::Unlink, path, {}}, [&] { return system_file_system().unlink_at(folder, path); });
}

SysResult<void> FaultFileSystem::rmdir_at(int folder, const std::filesystem::path& path) {
    return run<void>({FsOp::Rmdir, path, {}}, [&] { return system_file_system().rmdir_at(folder, path); });
}

SysResult<void> FaultFileSystem::mkdir(const std::filesystem::path& path) {
    return run<void>({FsOp::Mkdir, path, {}}, [&] { return system_file_system().mkdir(path); });
}

SysResult<UniqueFd> FaultFileSystem::open(const std::filesystem::path& path, int flags, unsigned mode) {
    // Flags and mode reach the real call but not the record, so a hook cannot tell a read from a
    // write here.
    return run<UniqueFd>({FsOp::Open, path, {}}, [&] { return system_file_system().open(path, flags, mode); });
}

SysResult<void> FaultFileSystem::link(const std::filesystem::path& from, const std::filesystem::path& to) {
    return run<void>({FsOp::Link, from, to}, [&] { return system_file_system().link(from, to); });
}

SysResult<void> FaultFileSystem::fsync(int fd) {
    return run<void>({FsOp::Fsync, {}, {}}, [&] { return system_file_system().fsync(fd); });
}

SysResult<std::uint64_t> FaultFileSystem::free_space(const std::filesystem::path& path) {
    return run<std::uint64_t>({FsOp::FreeSpace, path, {}}, [&]() -> SysResult<std::uint64_t> {
        // Looked at inside the forwarded call, so a made-up figure is still recorded and `before`
        // can still fail it.
        if (free_bytes) return *free_bytes;
        return system_file_system().free_space(path);
    });
}

SysResult<std::size_t> FaultFileSystem::write(int fd, const void* data, std::size_t size) {
    const FsCall call{FsOp::Write, {}, {}};
    // Repeats the order of run by hand, leaving out the record and its lock.
    if (before) {
        if (auto injected = before(call)) return std::unexpected(SystemError::from_errno(*injected));
    }
    auto r = system_file_system().write(fd, data, size);
    if (after) after(call, r.has_value());
    return r;
}

SysResult<void> FaultFileSystem::sync_volume(int fd) {
    return run<void>({FsOp::SyncVolume, {}, {}}, [&] { return system_file_system().sync_volume(fd); });
}

void FaultFileSystem::start_writeback(int fd) { system_file_system().start_writeback(fd); }

// The real call reports no outcome, so the lambda supplies a success and `after` sees true
// whenever the call was made.
void FaultFileSystem::sync_volume_ahead(const std::filesystem::path& folder) {
    (void)run<void>({FsOp::SyncVolumeAhead, folder, {}}, [&]() -> SysResult<void> {
        system_file_system().sync_volume_ahead(folder);
        return {};
    });
}

std::vector<std::chrono::milliseconds> FaultFileSystem::sleeps() const {
    std::lock_guard l(m_);
    return sleeps_;
}

std::vector<FsCall> FaultFileSystem::calls() const {
    // The caller gets a copy taken under the lock, which later calls do not change.
    std::lock_guard l(m_);
    return calls_;
}

}  // namespace orvex::test
