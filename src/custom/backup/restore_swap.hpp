#pragma once
// The commit of a restore: installed packs that the backup lacks are carried into the
// extracted tree, the live "custom" and "custom_disabled" go into the snapshot folder
// and the extracted ones take their place, all by renames on one volume that never
// replace anything and are undone in reverse order when one fails. Then old snapshots
// beyond the newest are pruned.

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/file_system.hpp"

namespace orvex {

struct FolderMove {
    std::filesystem::path from;
    std::filesystem::path to;
};

struct SwapPlan {
    std::vector<FolderMove> moves;
    bool live_into_snapshot = false;  // a live folder moves into the snapshot
};

// The carried packs of "custom", those of "custom_disabled", then for each of the two
// the live folder into the snapshot and the extracted one into its place, each move
// present only when its source exists. IO when a carry-over folder cannot be made.
Result<SwapPlan> plan_restore_swap(FileSystem& fs, const std::filesystem::path& tf_dir,
                                   const std::filesystem::path& extraction, const std::filesystem::path& snapshot,
                                   const std::set<std::string>& backup_packs);

struct MoveFailure {
    AppError error;
    bool complete;  // every move done before the failure was undone
};

// Each move with retries while the item is in use; at the first failure the done moves
// are undone, newest first, each undo that fails logged ("restore rollback failed: {}").
std::optional<MoveFailure> apply_moves(FileSystem& fs, Logger& log, const std::vector<FolderMove>& moves);

struct SubdirTime {
    std::filesystem::path path;
    std::chrono::nanoseconds mtime;
};

// The snapshots in the open folder `folder_fd` (which is `folder`) with their last-write
// times: real folders with a stamp name only. Links, files and folders named otherwise
// are not the program's snapshots.
std::vector<SubdirTime> list_snapshots(int folder_fd, const std::filesystem::path& folder);

inline constexpr std::size_t kSnapshotsKept = 3;

// Removes every snapshot in the "pre-restore" staging folder `folder` but the newest:
// `keep` (the snapshot just made, whatever its time says) and the newest others up to
// kSnapshotsKept in all. Only what list_snapshots gives is looked at; the folder is
// reached, and each snapshot removed, through handles that never follow a link (a
// snapshot swapped for a link meanwhile goes as a link). A failed removal is logged
// and skipped.
void prune_pre_restore(FileSystem& fs, Logger& log, const std::filesystem::path& folder,
                       const std::optional<std::filesystem::path>& keep);

}  // namespace orvex
