/*
 * Keeps restores apart with a lock file and clears away the staging folders that earlier ones
 * left. RestoreLock::take ends with the lock held alone, shared, or not at all; share and try_sole
 * move between these states later. remove_restore_leftovers checks no lock itself and cannot tell
 * a leftover from the folder of a restore still running, so its caller must know that it is alone.
 * The marker that mark_swap_started creates is what may_hold_player_files later looks for.
 */
#include "custom/backup/restore_leftovers.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "custom/backup/restore_staging.hpp"
#include "platform/file_lock.hpp"
#include "platform/folder_ops.hpp"
#include "platform/no_follow.hpp"
#include "tf2/pack_tree_walk.hpp"

namespace orvex {

namespace {

const std::string kLogTarget = log_target("custom::backup");

// The lock file as a regular file of its own; a link planted in its place goes.
SysResult<UniqueFd> open_lock_file(FileSystem& fs, const std::filesystem::path& path) {
    // O_NOFOLLOW makes a link fail with ELOOP. It is removed and the open tried once more; a
    // second ELOOP is returned as the error, so the loop cannot go on for ever.
    for (int attempt = 0;; ++attempt) {
        auto fd = fs.open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (!fd && fd.error().code == ELOOP && attempt == 0) {
            if (auto removed = fs.unlink(path); !removed && removed.error().code != ENOENT)
                return std::unexpected(removed.error());
            continue;
        }
        if (!fd) return fd;
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) return std::unexpected(SystemError::from_errno(errno));
        if (!S_ISREG(st.st_mode)) return std::unexpected(SystemError::with_text("not a regular file"));
        return fd;
    }
}

// A leftover whose swap had started and that still holds a file, which may be one of
// the player's (a carried pack waiting to be moved). A folder that cannot be looked
// through counts as holding one.
bool may_hold_player_files(int restore_folder, const std::string& name) {
    auto folder = open_folder_at(restore_folder, name);
    if (!folder) return true;
    struct stat st {};
    // No marker means the swap had not started, so the folder can go. An error other than ENOENT
    // leaves that open and counts as holding files.
    if (::fstatat(folder->get(), std::string(kSwapMarkerName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno != ENOENT;
    bool holds = false;
    auto walked = walk_pack_tree(folder->get(), [&](const PackTreeEntry& entry) {
        if (entry.kind == NodeKind::Folder || entry.raw == kSwapMarkerName) return true;
        // Set before the walk is stopped, so the answer is the same whether or not a stopped walk
        // counts as failed. Folders and the marker alone do not keep a leftover.
        holds = true;
        return false;
    });
    return holds || !walked;
}

}  // namespace

RestoreLock RestoreLock::take(FileSystem& fs, Logger& log, const std::filesystem::path& root) {
    const std::filesystem::path path = root / kRestoreLockName;
    auto fd = open_lock_file(fs, path);
    if (!fd) {
        log.warn(kLogTarget, fmt::format("cannot lock {}: {}", display_path(path), fd.error().text));
        return RestoreLock(log, UniqueFd(), false);
    }
    auto sole = try_lock_file(fd->get(), LockMode::Exclusive);
    if (sole && *sole) return RestoreLock(log, std::move(*fd), true);
    // An error from the exclusive attempt ends in no lock even if the shared one succeeds: fd
    // closes on return and gives it up. Only a plain "held by another" goes on to share.
    if (auto shared = lock_file(fd->get(), LockMode::Shared); !shared || !sole) {
        const SystemError& e = !sole ? sole.error() : shared.error();
        log.warn(kLogTarget, fmt::format("cannot lock {}: {}", display_path(path), e.text));
        return RestoreLock(log, UniqueFd(), false);
    }
    return RestoreLock(log, std::move(*fd), false);
}

void RestoreLock::share() {
    if (!fd_) return;
    sole_ = false;
    if (auto shared = lock_file(fd_.get(), LockMode::Shared); !shared) {
        log_->warn(kLogTarget, fmt::format("cannot share the restore lock: {}", shared.error().text));
        fd_.reset();
    }
}

// On failure the descriptor is closed, so a shared lock held until now is lost too, and later
// calls to share or try_sole do nothing.
bool RestoreLock::try_sole() {
    if (!fd_) return false;
    auto sole = try_lock_file(fd_.get(), LockMode::Exclusive);
    sole_ = sole && *sole;
    if (!sole_) fd_.reset();
    return sole_;
}

void remove_restore_leftovers(FileSystem& fs, Logger& log, const std::filesystem::path& tf_dir) {
    const std::filesystem::path restore_dir = restore_staging_dir(tf_dir);
    auto folder = open_staging_folder(restore_dir);
    if (!folder) return;  // none yet, or a link that is not ours to look into
    // read_folder takes over the descriptor it is given, so the listing gets one of its own and
    // `folder` stays open for the checks and removals below.
    auto listed = open_folder_at(folder->get(), ".");
    if (!listed) return;
    const FolderListing listing = read_folder(std::move(*listed));
    for (const FolderEntry& entry : listing.entries) {
        if (entry.kind != NodeKind::Folder || !is_stamp_folder_name(entry.name)) continue;
        const std::filesystem::path leftover = restore_dir / entry.name;
        if (may_hold_player_files(folder->get(), entry.name)) continue;
        if (auto removed = remove_tree_at(fs, folder->get(), leftover); !removed) {
            log.warn(kLogTarget, fmt::format("could not clean up {}: {}", display_path(leftover), removed.error().message()));
            continue;
        }
        log.info(kLogTarget, fmt::format("removed {}, left by an earlier restore", display_path(leftover)));
    }
}

// Must succeed before the first of the player's files is moved into the folder; without the marker
// a later clean-up would delete them. The file stays empty, as only its presence counts, and the
// folder is flushed so that the new entry outlasts a crash. A marker already there is no error.
Status mark_swap_started(FileSystem& fs, const std::filesystem::path& extraction) {
    const std::filesystem::path marker = extraction / kSwapMarkerName;
    auto fd = fs.open(marker, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
    if (!fd) return fail(err::Fs{"cannot create", display_path(marker), fd.error()});
    fd->reset();
    if (auto synced = fsync_folder(fs, extraction); !synced)
        return fail(err::Fs{"cannot flush", display_path(extraction), synced.error()});
    return {};
}

}  // namespace orvex
