#include "content/file_reuse.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.hpp"
#include "content/staged_paths.hpp"
#include "core/file_hash.hpp"
#include "platform/folder_changes.hpp"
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
// bytes where it can, and starts writing it to disk.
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
    fs.start_writeback(out->get());
    return {};
}

bool same_file(const std::filesystem::path& path, const struct stat& opened) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino;
}

}  // namespace

SysResult<Placement> link_or_copy_file(FileSystem& fs, const std::filesystem::path& dst,
                                       const std::filesystem::path& src, int src_fd) {
    if (dst.has_parent_path()) {
        if (auto made = create_folders(fs, dst.parent_path()); !made) return std::unexpected(made.error());
    }
    if (auto removed = fs.unlink(dst); !removed && removed.error().code != ENOENT)
        return std::unexpected(removed.error());
    struct stat opened {};
    if (::fstat(src_fd, &opened) != 0) return std::unexpected(SystemError::from_errno(errno));
    if (!S_ISREG(opened.st_mode)) return std::unexpected(SystemError::from_errno(EINVAL));
    if (fs.link(src, dst)) {
        // The name may have been swapped since it was opened: keep the link only
        // when it is the file that was checked to be regular.
        if (same_file(dst, opened)) return Placement::Linked;
        if (auto removed = fs.unlink(dst); !removed && removed.error().code != ENOENT)
            return std::unexpected(removed.error());
    }
    if (auto copied = copy_file(fs, dst, src_fd); !copied) return std::unexpected(copied.error());
    return Placement::Copied;
}

SysResult<Placement> link_or_copy_file(FileSystem& fs, const std::filesystem::path& dst,
                                       const std::filesystem::path& src) {
    auto src_fd = open_regular_at(AT_FDCWD, src);
    if (!src_fd) {
        // Deleting dst comes first even when the source is unusable, as it does when both are fine.
        if (auto removed = fs.unlink(dst); !removed && removed.error().code != ENOENT)
            return std::unexpected(removed.error());
        return std::unexpected(src_fd.error());
    }
    return link_or_copy_file(fs, dst, src, src_fd->get());
}

ReuseFolders::ReuseFolders(std::filesystem::path live_folder, std::filesystem::path staging_folder)
    : live(std::move(live_folder)), staging(std::move(staging_folder)), live_fd(open_folder_at(AT_FDCWD, live)) {}

HasherShelf::HasherShelf(std::size_t count) : count_(count == 0 ? 1 : count) {}
HasherShelf::~HasherShelf() = default;

HasherShelf::Loan::Loan(HasherShelf& shelf, std::unique_ptr<FileHasher> hasher)
    : shelf_(shelf), hasher_(std::move(hasher)) {}

HasherShelf::Loan::~Loan() {
    if (!hasher_) return;  // moved from
    {
        std::lock_guard l(shelf_.m_);
        shelf_.free_.push_back(std::move(hasher_));
    }
    shelf_.cv_.notify_one();
}

HasherShelf::Loan HasherShelf::take() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !free_.empty() || made_ < count_; });
    if (free_.empty()) {
        ++made_;
        l.unlock();
        return Loan(*this, std::make_unique<FileHasher>());
    }
    auto hasher = std::move(free_.back());
    free_.pop_back();
    return Loan(*this, std::move(hasher));
}

Result<ReuseOutcome> stage_reused_file(App& app, const ManifestFile& file, const std::filesystem::path& live,
                                       const std::filesystem::path& staging, const CancelToken& cancel) {
    const ReuseFolders folders(live, staging);
    HasherShelf hashers(1);
    return stage_reused_file(app, file, folders, cancel, hashers);
}

namespace {

struct Placed {
    std::filesystem::path dst;
    UniqueFd src;  // the live file that was linked or copied
    Placement how;
};

}  // namespace

Result<ReuseOutcome> stage_reused_file(App& app, const ManifestFile& file, const ReuseFolders& folders,
                                       const CancelToken& cancel, HasherShelf& hashers) {
    if (cancel.is_cancelled()) return fail(err::Cancelled{});
    auto src = join_manifest_path(folders.live, file.path);
    if (!src) return fail(src.error());
    if (auto dst = join_manifest_path(folders.staging, file.path); !dst) return fail(dst.error());

    FileSystem& fs = *app.platform.fs;
    auto placed = [&]() -> SysResult<Placed> {
        auto dst = prepare_staged_path(fs, folders.staging, file.path);
        if (!dst) {
            const auto* io = dst.error().as<err::Io>();
            return std::unexpected(io ? io->source : SystemError::with_text(dst.error().message()));
        }
        if (!folders.live_fd) return std::unexpected(folders.live_fd.error());
        // Every component of the source is reached without following a link.
        auto src_fd = open_below(folders.live_fd->get(), file.path, /*regular=*/true);
        if (!src_fd) return std::unexpected(src_fd.error());
        auto how = link_or_copy_file(fs, *dst, *src, src_fd->get());
        if (!how) return std::unexpected(how.error());
        return Placed{std::move(*dst), std::move(*src_fd), *how};
    }();
    if (!placed) {
        app.log.warn(log_target("content"), fmt::format("re-downloading {} ({})", file.path, placed.error().text));
        return ReuseOutcome::DownloadInstead;
    }
    // A link shares the live file's bytes, so this is what proves the live copy
    // still matches: a file changed on disk since the marker was written is caught
    // here. The link names the very file opened, so that is what is read.
    const auto hasher = hashers.take();
    const bool valid = placed->how == Placement::Linked ? opened_file_is_valid(placed->src.get(), file, *hasher)
                                                        : staged_file_is_valid(placed->dst, file, *hasher);
    if (valid) return ReuseOutcome::Reused;
    app.log.warn(log_target("content"),
                 fmt::format("{} does not match its recorded hash; re-downloading", file.path));
    (void)fs.unlink(placed->dst);
    return ReuseOutcome::DownloadInstead;
}

}  // namespace orvex
