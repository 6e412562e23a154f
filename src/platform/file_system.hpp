#pragma once
// The file-system calls that the content-pack and custom-folder code make on the
// player's files, behind one interface so tests can inject failures (CI runs as
// root, so refused permissions, a full disk or a busy file cannot be produced for
// real) and make the retry waits virtual. Paths are used as given: none of these
// calls resolves a link except where its system call does.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "core/error.hpp"
#include "core/fsutil.hpp"
#include "core/unique_fd.hpp"

namespace orvex {

template <class T>
using SysResult = std::expected<T, SystemError>;

class FileSystem : public RenameOps {
public:
    // rename(2): a file replaces an existing file at `to`. From RenameOps, so
    // rename_with_retry runs on this seam; sleep() is its waits.
    //   SysResult<void> rename(const path& from, const path& to);
    //   void sleep(std::chrono::milliseconds delay);

    // renameat2(RENAME_NOREPLACE): EEXIST when anything is at `to`, folders included.
    virtual SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual SysResult<void> unlink(const std::filesystem::path& path) = 0;
    virtual SysResult<void> rmdir(const std::filesystem::path& path) = 0;
    // unlinkat(2) of the last component of `path` inside the open folder `folder`,
    // which is where path.parent_path() was opened: nothing above that handle is
    // looked up again, so a folder on the way swapped for a link cannot redirect it.
    // The rest of `path` only names the place (in messages, and to tests).
    virtual SysResult<void> unlink_at(int folder, const std::filesystem::path& path) = 0;
    // The same for an empty folder (AT_REMOVEDIR).
    virtual SysResult<void> rmdir_at(int folder, const std::filesystem::path& path) = 0;
    // One folder; EEXIST when something is already there.
    virtual SysResult<void> mkdir(const std::filesystem::path& path) = 0;
    // open(2) with O_CLOEXEC added; `mode` applies when a file is created.
    virtual SysResult<UniqueFd> open(const std::filesystem::path& path, int flags, unsigned mode = 0644) = 0;
    // A hard link `to` of the file `from` (never follows a link at `from`).
    virtual SysResult<void> link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual SysResult<void> fsync(int fd) = 0;
    // Bytes an unprivileged writer may still use on the volume holding `path`.
    virtual SysResult<std::uint64_t> free_space(const std::filesystem::path& path) = 0;
    // write(2) at the file's offset: the count written, which may be short.
    virtual SysResult<std::size_t> write(int fd, const void* data, std::size_t size) = 0;
    // syncfs(2): everything written to the volume holding `fd` reaches the disk. One
    // call instead of an fsync per file when thousands of new files are committed at once.
    virtual SysResult<void> sync_volume(int fd) = 0;
    // Starts writing the file's dirty pages to disk without waiting for them
    // (sync_file_range), so that a later fsync or sync_volume finds the disk busy
    // already instead of starting a whole file's writing then. Only a hint: failures
    // show at the fsync.
    virtual void start_writeback(int fd) = 0;
    // syncfs(2) of the volume holding `folder` through a handle opened for this
    // call alone, its outcome not looked at: what was written so far reaches the
    // disk ahead of the checked sync_volume, which then finds little left. Blocks
    // as long as a sync_volume. Every handle keeps its own place in the volume's
    // record of write-back errors, so this one takes none from the checked flush.
    virtual void sync_volume_ahead(const std::filesystem::path& folder) = 0;
};

// Writes all of `size` bytes, going on after short writes and EINTR.
SysResult<void> write_all(FileSystem& fs, int fd, const void* data, std::size_t size);

// The real calls.
FileSystem& system_file_system();
std::shared_ptr<FileSystem> make_system_file_system();

// Flushes a folder's entries (after a rename or create inside it) so they survive a crash.
SysResult<void> fsync_folder(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace orvex
