/*
 * Wraps POSIX file calls so that failures come back as values carrying the errno. A move goes from
 * move_path through rename_with_retry to a RenameOps, which makes the single attempts and does the
 * waiting. is_in_use_error decides both whether a move is tried again and which error kind
 * fs_error builds. hash_file and read_file open their own descriptor and leave the closing to
 * FdCloser, which covers their early returns.
 */
#include "core/fsutil.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/fs.h>

#include "core/file_hash.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"

namespace orvex {

bool is_in_use_error(const SystemError& error) {
    return error.code == EBUSY || error.code == ETXTBSY || error.code == EACCES || error.code == EPERM;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

AppError fs_error(std::string_view action, const std::filesystem::path& path, SystemError error) {
    if (is_in_use_error(error)) return err::InUse{display_path(path), std::move(error)};
    return err::Fs{std::string(action), display_path(path), std::move(error)};
}

namespace {

class SystemRenameOps final : public RenameOps {
public:
    std::expected<void, SystemError> rename(const std::filesystem::path& from,
                                            const std::filesystem::path& to) override {
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a folder is moved as a link, by the
        // file branch. A failed lstat goes that way too, and the rename then reports the error.
        bool folder = ::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!folder) {
            if (::rename(from.c_str(), to.c_str()) == 0) return {};
            return std::unexpected(SystemError::from_errno(errno));
        }
        // Linux would silently replace an empty folder at the target; a folder move must not.
        if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        int e = errno;
        // An occupied target gives EEXIST and ends here. EINVAL and ENOSYS can mean that the flag
        // or the call is not supported, so they go on to the fallback. EINVAL also stands for
        // moving a folder into itself, which the plain rename refuses again.
        if (e != EINVAL && e != ENOSYS) return std::unexpected(SystemError::from_errno(e));
        // File systems without the flag: check, then rename.
        if (::lstat(to.c_str(), &st) == 0) return std::unexpected(SystemError::from_errno(EEXIST));
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        return std::unexpected(SystemError::from_errno(errno));
    }
    void sleep(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

}  // namespace

RenameOps& system_rename_ops() {
    static SystemRenameOps ops;  // stateless
    return ops;
}

Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to, RenameOps& ops) {
    static constexpr std::array<int, 6> kDelaysMs = {100, 250, 500, 1000, 2000, 3000};
    std::size_t waits = 0;
    while (true) {
        auto r = ops.rename(from, to);
        if (r) return {};
        // `waits` counts the sleeps done and is also the index of the next delay. For a file that
        // stays busy, the sixth failure sleeps 3000 ms and raises it to 6; the seventh failure
        // then returns, after 6850 ms of waiting in all.
        if (!is_in_use_error(r.error()) || waits == kDelaysMs.size())
            return fail(fs_error("cannot move", from, std::move(r.error())));
        ops.sleep(std::chrono::milliseconds(kDelaysMs[waits++]));
    }
}

Status move_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    return run_on_calling_thread([&] { return rename_with_retry(from, to); });
}

namespace {
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(err::Io{SystemError::from_errno(errno)});
    FdCloser closer{fd};
    // This temporary hasher sets up its block and digest for one file only; code that hashes many
    // files should keep one FileHasher instead.
    auto hashed = FileHasher().hash(fd);
    if (!hashed) return fail(std::move(hashed.error()));
    return std::move(hashed->sha256);
}

std::expected<std::string, SystemError> read_file(const std::filesystem::path& path, ReadLimits limits) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (limits.regular_only ? O_NONBLOCK : 0));
    if (fd < 0) return std::unexpected(SystemError::from_errno(errno));
    FdCloser closer{fd};
    struct stat st {};
    // Asking the open descriptor, not the path, makes the checks below apply to the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return std::unexpected(SystemError::from_errno(errno));
    if (limits.regular_only && !S_ISREG(st.st_mode)) return std::unexpected(SystemError::from_errno(EINVAL));
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limits.max_bytes)
        return std::unexpected(SystemError::from_errno(EFBIG));
    std::string out;
    if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SystemError::from_errno(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Checked again while reading, because a file can grow after fstat and a pipe or device
        // gives no usable size beforehand. Exactly `max_bytes` still passes: with a limit of 10,
        // ten bytes are returned and eleven fail.
        if (out.size() > limits.max_bytes) return std::unexpected(SystemError::from_errno(EFBIG));
    }
    return out;
}

}  // namespace orvex
