/*
 * Carries out the file-system interface with direct system calls and turns a failing errno into a
 * SystemError. Calls that may be interrupted and are simple to restart, open and write, repeat on
 * EINTR; the two write-back hints drop their result. The helpers at the end take any FileSystem,
 * so they run on a replaced one as well.
 */
#include "platform/file_system.hpp"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/fs.h>

namespace orvex {

namespace {

// Reads errno, so the system call has to be the argument itself, with nothing in between that
// could overwrite it.
SysResult<void> check(int rc) {
    if (rc == 0) return {};
    return std::unexpected(SystemError::from_errno(errno));
}

class SystemFileSystem final : public FileSystem {
public:
    SysResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return system_rename_ops().rename(from, to);
    }
    void sleep(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }

    SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        // EINVAL and ENOSYS mean that the file system or the kernel lacks the flag. Any other
        // code, EEXIST above all, is the real answer and must not reach the fallback, whose plain
        // rename replaces files.
        int e = errno;
        if (e != EINVAL && e != ENOSYS) return std::unexpected(SystemError::from_errno(e));
        // File systems without the flag: check, then rename (a narrow race we cannot close there).
        struct stat st {};
        // lstat and not stat, so that a dangling link at `to` also counts as something in the way.
        if (::lstat(to.c_str(), &st) == 0) return std::unexpected(SystemError::from_errno(EEXIST));
        return check(::rename(from.c_str(), to.c_str()));
    }
    SysResult<void> unlink(const std::filesystem::path& path) override { return check(::unlink(path.c_str())); }
    SysResult<void> rmdir(const std::filesystem::path& path) override { return check(::rmdir(path.c_str())); }
    SysResult<void> unlink_at(int folder, const std::filesystem::path& path) override {
        // Only the last component is used: for "a/b/c.txt" the call removes "c.txt" inside
        // `folder`, whatever "a/b" names by now.
        return check(::unlinkat(folder, path.filename().c_str(), 0));
    }
    SysResult<void> rmdir_at(int folder, const std::filesystem::path& path) override {
        return check(::unlinkat(folder, path.filename().c_str(), AT_REMOVEDIR));
    }
    SysResult<void> mkdir(const std::filesystem::path& path) override { return check(::mkdir(path.c_str(), 0755)); }
    SysResult<UniqueFd> open(const std::filesystem::path& path, int flags, unsigned mode) override {
        int fd;
        do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) return std::unexpected(SystemError::from_errno(errno));
        return UniqueFd(fd);
    }
    SysResult<void> link(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Flags of 0 leave a symbolic link at `from` unfollowed, so the link itself is what gets
        // the second name.
        return check(::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0));
    }
    SysResult<void> fsync(int fd) override { return check(::fsync(fd)); }
    SysResult<std::uint64_t> free_space(const std::filesystem::path& path) override {
        struct statvfs v {};
        if (::statvfs(path.c_str(), &v) != 0) return std::unexpected(SystemError::from_errno(errno));
        // f_bavail counts blocks of f_frsize bytes and leaves out those reserved for root: 1000
        // blocks of 4096 give 4,096,000 bytes. Both are widened first so that the product is
        // computed in 64 bits.
        return static_cast<std::uint64_t>(v.f_bavail) * static_cast<std::uint64_t>(v.f_frsize);
    }
    SysResult<std::size_t> write(int fd, const void* data, std::size_t size) override {
        ssize_t n;
        do n = ::write(fd, data, size);
        while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(SystemError::from_errno(errno));
        return static_cast<std::size_t>(n);
    }
    SysResult<void> sync_volume(int fd) override { return check(::syncfs(fd)); }
    // Offset 0 with length 0 covers the file from its start to its end.
    void start_writeback(int fd) override { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
    void sync_volume_ahead(const std::filesystem::path& folder) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        UniqueFd handle(fd);
        (void)::syncfs(handle.get());
    }
};

}  // namespace

FileSystem& system_file_system() {
    static SystemFileSystem fs;  // stateless
    return fs;
}

std::shared_ptr<FileSystem> make_system_file_system() { return std::make_shared<SystemFileSystem>(); }

// Moves on by what each write took: for 10 bytes of which 4 are taken, the next call offers the
// remaining 6. After an error, part of the data may already be in the file. A size of 0 succeeds
// without a call.
SysResult<void> write_all(FileSystem& fs, int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        auto n = fs.write(fd, p, size);
        if (!n) return std::unexpected(n.error());
        // A write that takes nothing would loop for ever; the disk is as good as full.
        if (*n == 0) return std::unexpected(SystemError::from_errno(ENOSPC));
        p += *n;
        size -= *n;
    }
    return {};
}

SysResult<void> fsync_folder(FileSystem& fs, const std::filesystem::path& folder) {
    auto fd = fs.open(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    return fs.fsync(fd->get());
}

}  // namespace orvex
