#include "content/file_reuse.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.hpp"
#include "core/file_hash.hpp"
#include "content/staged_paths.hpp"
#include "custom/folder_changes.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

bool probe_hard_links(FileSystem& fs, const std::filesystem::path& folder) {
    const std::filesystem::path first = folder / kLinkProbeName;
    const std::filesystem::path second = folder / kLinkProbeSecondName;
    (void)fs.unlink(second);  // left by an earlier run
    bool linked = false;
    {
        auto fd = fs.open(first, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        if (fd && write_all(fs, fd->get(), "x", 1)) linked = fs.link(first, second).has_value();
    }
    (void)fs.unlink(first);
    (void)fs.unlink(second);
    return linked;
}

namespace {

bool is_unsupported_copy(int code) {
    return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EBADF;
}

// Copies the whole of `src_fd` into the new file `dst`, the kernel moving the
// bytes where it can, and flushes it: a copy is data this run wrote.
SysResult<void> copy_file(FileSystem& fs, const std::filesystem::path& dst, int src_fd) {
    auto out = fs.open(dst, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (!out) return std::unexpected(out.error());
    auto failed = [&](SystemError e) -> SysResult<void> {
        out->reset();
        (void)fs.unlink(dst);  // a part of a copy is no file of the pack
        return std::unexpected(std::move(e));
    };
    loff_t in_offset = 0;
    bool kernel_copy = true;
    std::vector<char> block;
    while (true) {
        if (kernel_copy) {
            ssize_t n = ::copy_file_range(src_fd, &in_offset, out->get(), nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (!is_unsupported_copy(errno) || in_offset != 0) return failed(SystemError::from_errno(errno));
            kernel_copy = false;  // another volume or an old kernel: read and write
            block.resize(1 << 20);
        }
        ssize_t n = ::pread(src_fd, block.data(), block.size(), in_offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(SystemError::from_errno(errno));
        }
        if (n == 0) break;
        if (auto w = write_all(fs, out->get(), block.data(), static_cast<std::size_t>(n)); !w) return failed(w.error());
        in_offset += n;
    }
    if (auto synced = fs.fsync(out->get()); !synced) return failed(synced.error());
    return {};
}

bool same_file(const std::filesystem::path& path, const struct stat& opened) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
}

}  // namespace

SysResult<void> link_or_copy_file(FileSystem& fs, const std::filesystem::path& dst, const std::filesystem::path& src,
                                  int src_fd) {
    if (dst.has_parent_path()) {
        if (auto made = create_folders(fs, dst.parent_path()); !made) return made;
    }
    if (auto removed = fs.unlink(dst); !removed && removed.error().code != ENOENT) return removed;
    struct stat opened {};
    if (::fstat(src_fd, &opened) != 0) return std::unexpected(SystemError::from_errno(errno));
    if (!S_ISREG(opened.st_mode)) return std::unexpected(SystemError::from_errno(EINVAL));
    if (fs.link(src, dst)) {
        // The name may have been swapped since it was opened: keep the link only
        // when it is the file that was checked to be regular.
        if (same_file(dst, opened)) return {};
        if (auto removed = fs.unlink(dst); !removed && removed.error().code != ENOENT) return removed;
    }
    return copy_file(fs, dst, src_fd);
}

SysResult<void> link_or_copy_file(FileSystem& fs, const std::filesystem::path& dst, const std::filesystem::path& src) {
    auto src_fd = open_regular_at(AT_FDCWD, src);
    if (!src_fd) {
        // Deleting dst comes first even when the source is unusable, as it does when both are fine.
        if (auto removed = fs.unlink(dst); !removed && removed.error().code != ENOENT) return removed;
        return std::unexpected(src_fd.error());
    }
    return link_or_copy_file(fs, dst, src, src_fd->get());
}

Result<ReuseOutcome> stage_reused_file(App& app, const ManifestFile& file, const std::filesystem::path& live,
                                       const std::filesystem::path& staging, const CancelToken& cancel) {
    FileHasher hasher;
    return stage_reused_file(app, file, live, staging, cancel, hasher);
}

Result<ReuseOutcome> stage_reused_file(App& app, const ManifestFile& file, const std::filesystem::path& live,
                                       const std::filesystem::path& staging, const CancelToken& cancel,
                                       FileHasher& hasher) {
    if (cancel.is_cancelled()) return fail(err::Cancelled{});
    auto src = join_manifest_path(live, file.path);
    if (!src) return fail(src.error());
    if (auto dst = join_manifest_path(staging, file.path); !dst) return fail(dst.error());

    FileSystem& fs = *app.platform.fs;
    auto placed = [&]() -> SysResult<std::filesystem::path> {
        auto dst = prepare_staged_path(fs, staging, file.path);
        if (!dst) {
            const auto* io = dst.error().as<err::Io>();
            return std::unexpected(io ? io->source : SystemError::with_text(dst.error().message()));
        }
        // Every component of the source is reached without following a link.
        auto live_fd = open_folder_at(AT_FDCWD, live);
        if (!live_fd) return std::unexpected(live_fd.error());
        auto src_fd = open_below(live_fd->get(), file.path, /*regular=*/true);
        if (!src_fd) return std::unexpected(src_fd.error());
        if (auto r = link_or_copy_file(fs, *dst, *src, src_fd->get()); !r) return std::unexpected(r.error());
        return *dst;
    }();
    if (!placed) {
        app.log.warn(log_target("content"), fmt::format("re-downloading {} ({})", file.path, placed.error().text));
        return ReuseOutcome::DownloadInstead;
    }
    // A link shares the live file's bytes, so this is what proves the live copy
    // still matches: a file changed on disk since the marker was written is caught here.
    if (staged_file_is_valid(*placed, file, hasher)) return ReuseOutcome::Reused;
    app.log.warn(log_target("content"),
                 fmt::format("{} does not match its recorded hash; re-downloading", file.path));
    (void)fs.unlink(*placed);
    return ReuseOutcome::DownloadInstead;
}

}  // namespace orvex
