/*
 * Runs a restore from start to end on the calling thread. The archive is judged first, then the
 * free space, and then the members are extracted into a folder of their own and flushed to disk.
 * The swap marker is written before the plan is applied, and the live folders change only in
 * apply_moves. The lock and the extraction guard span these steps as locals, so an early return
 * cleans up by itself; their order of declaration is part of the design.
 */
#include "custom/backup/restore_worker.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "custom/backup/backup_archive.hpp"
#include "custom/backup/backup_extract.hpp"
#include "custom/backup/restore_leftovers.hpp"
#include "custom/backup/restore_staging.hpp"
#include "custom/backup/restore_swap.hpp"
#include "platform/folder_changes.hpp"

namespace orvex {

namespace {

// Free space required on top of the total that the archive declares, 64 MiB.
constexpr std::uint64_t kSpaceMargin = 67'108'864;

// Everything extracted reaches the disk before the renames that make it live.
Status flush_volume(FileSystem& fs, const std::filesystem::path& folder) {
    // O_DIRECTORY makes the open fail on something that is not a folder. The handle merely picks
    // the volume: sync_volume is asked for the whole volume, not for single files.
    auto fd = fs.open(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return fail(err::Fs{"cannot flush", display_path(folder), fd.error()});
    if (auto synced = fs.sync_volume(fd->get()); !synced)
        return fail(err::Fs{"cannot flush", display_path(folder), synced.error()});
    return {};
}

}  // namespace

nlohmann::ordered_json restore_report_json(const RestoreReport& report) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["files"] = report.files;
    // "previous" is present in the object even without a snapshot, as null.
    j["previous"] = report.previous ? nlohmann::ordered_json(report.previous->native()) : nlohmann::ordered_json(nullptr);
    return j;
}

Result<RestoreReport> restore_backup_blocking(const RestoreJob& job) {
    const std::filesystem::path& tf_dir = job.install.tfDir;

    // Everything that can be judged from the archive, before anything is written.
    auto opened = open_backup_archive(job.fs, job.archive);
    if (!opened) return fail(std::move(opened.error()));
    ORVEX_TRY(check_backup_marker(*opened));
    auto scan = scan_backup_members(*opened);
    if (!scan) return fail(std::move(scan.error()));
    if (!scan->has_custom_files) return fail(invalid_input("backup contains no custom files"));

    const std::filesystem::path root = staging_root(tf_dir);
    ORVEX_TRY(make_staging_root(job.fs, tf_dir));
    auto available = job.fs.free_space(root);
    if (!available) return fail(err::Io{std::move(available.error())});
    // Stops at UINT64_MAX instead of wrapping. A declared total close to the maximum would
    // otherwise wrap to a small sum and pass the space check below.
    const std::uint64_t needed =
        scan->declared_total > UINT64_MAX - kSpaceMargin ? UINT64_MAX : scan->declared_total + kSpaceMargin;
    if (needed > *available) return fail(err::DiskSpace{needed, *available});

    // Declared before the guard, so the lock is still held while the guard removes the folder.
    RestoreLock lock = RestoreLock::take(job.fs, job.log, root);
    // The clean-up has to come before this restore makes its own extraction folder, which has a
    // stamp name too. Sharing the lock right afterwards lets waiting restores go on.
    if (lock.sole()) {
        remove_restore_leftovers(job.fs, job.log, tf_dir);
        lock.share();
    }

    const std::uint64_t stamp = unix_now_secs();
    ORVEX_TRY(make_staging_folder(job.fs, tf_dir, restore_staging_dir(tf_dir)));
    auto extraction_dir = create_unique_dir(job.fs, restore_staging_dir(tf_dir), stamp);
    if (!extraction_dir) return fail(std::move(extraction_dir.error()));
    StagingDirGuard extraction(job.fs, job.log, std::move(*extraction_dir));

    // Declared after the guard, so it is destroyed before the guard removes the folder it was
    // given.
    FlushAhead flush_ahead(job.fs, extraction.path());
    auto files =
        extract_backup_members({*opened, scan->declared_total, extraction.path(), job.fs, job.progress, flush_ahead});
    if (!files) return fail(std::move(files.error()));
    ORVEX_TRY(flush_volume(job.fs, extraction.path()));

    // The swap.
    ORVEX_TRY(mark_swap_started(job.fs, extraction.path()));
    // Until apply_moves runs nothing of the player's has moved, so a failure in the steps up to
    // there can still leave the extraction folder to the guard.
    ORVEX_TRY(make_staging_folder(job.fs, tf_dir, pre_restore_dir(tf_dir)));
    // The stamp is the same as the extraction folder's, but the suffix is found separately, so the
    // two names can differ.
    auto snapshot = create_unique_dir(job.fs, pre_restore_dir(tf_dir), stamp);
    if (!snapshot) return fail(std::move(snapshot.error()));
    // The pack names found in the archive decide which installed packs are left behind rather than
    // carried.
    auto plan = plan_restore_swap(job.fs, tf_dir, extraction.path(), *snapshot, scan->pack_set);
    if (!plan) return fail(std::move(plan.error()));
    if (auto failure = apply_moves(job.fs, job.log, plan->moves)) {
        (void)job.fs.rmdir(*snapshot);  // only when empty
        // With each move undone, the carried packs are back in the live folders and the extraction
        // folder holds extracted files, so the guard may delete it.
        if (failure->complete)
            return fail(invalid_input(fmt::format("restore failed, nothing was changed: {}", failure->error.message())));
        // A failed undo can leave the player's packs inside the extraction folder. Without this
        // the guard would delete them on return, and the message below would name a folder that is
        // gone.
        extraction.disarm();
        return fail(invalid_input(fmt::format(
            "restore failed and could not be fully undone ({}). Your previous folders are in {}, the backup was extracted to {}",
            failure->error.message(), display_path(*snapshot), display_path(extraction.path()))));
    }
    (void)fsync_folder(job.fs, tf_dir);
    (void)fsync_folder(job.fs, *snapshot);

    // If the backup has no "custom" and no pack was carried there, the live one has moved into the
    // snapshot and nothing has taken its place.
    if (auto made = create_folders(job.fs, job.install.customDir); !made) return fail(err::Io{std::move(made.error())});
    // Removed here rather than at the end of the scope, because a failed try_sole below leaves no
    // lock held, and the folder must not outlive the lock.
    extraction.release();
    RestoreReport report{*files, std::nullopt};
    if (plan->live_into_snapshot) {
        // Reported only when a live folder went into the snapshot. Otherwise the snapshot folder
        // is empty and is removed, and pruning gets no folder to keep.
        report.previous = *snapshot;
    } else {
        (void)job.fs.rmdir(*snapshot);
    }
    // Another restore running (in another process) may be filling a snapshot just now.
    if (lock.try_sole()) prune_pre_restore(job.fs, job.log, pre_restore_dir(tf_dir), report.previous);
    // The full count is sent last, after the swap and the pruning, so progress is complete only
    // when the restore is.
    restore_progress(job.progress, opened->members, opened->members);
    return report;
}

}  // namespace orvex
