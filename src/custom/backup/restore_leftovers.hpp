#pragma once
// What killed restores leave behind, and the lock that keeps its clean-up away from
// restores that are still running, in this process or another.
//
// Every restore holds the lock file "restore.lock" in the staging root, shared, from
// before it makes its extraction folder until its end. Only a restore that gets the
// lock exclusively (so no other restore runs) removes extraction folders left by
// earlier runs, and only so does it prune old snapshots; it then shares the lock
// like any other. The lock belongs to the open file, so a killed restore holds none.
//
// An extraction folder holds only extracted files until the swap starts; from then on
// carried pack folders wait in it. Its marker file, made before the first move, tells
// the two apart: a leftover with the marker that still holds a file may hold the
// player's folders and stays where it is.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "platform/file_system.hpp"

namespace orvex {

inline constexpr std::string_view kRestoreLockName = "restore.lock";
inline constexpr std::string_view kSwapMarkerName = ".swapping";

class RestoreLock {
public:
    // The lock of the restores below the staging root `root`: exclusive when no other
    // restore holds it, else shared (waiting only while another restore cleans up).
    // When the lock file cannot be opened the restore goes on without a lock, logged
    // at warn level, and then never cleans up or prunes.
    static RestoreLock take(FileSystem& fs, Logger& log, const std::filesystem::path& root);

    // Held exclusively: no other restore runs.
    bool sole() const { return sole_; }
    // Exclusive to shared, once the clean-up is done.
    void share();
    // Exclusive again without waiting. False when another restore runs, and then no
    // lock is held any more: only for the end of a restore.
    bool try_sole();

private:
    RestoreLock(Logger& log, UniqueFd fd, bool sole) : log_(&log), fd_(std::move(fd)), sole_(sole) {}

    Logger* log_;
    UniqueFd fd_;
    bool sole_;
};

// Removes from the "restore" staging folder every extraction folder (a real folder with
// a stamp name) but those whose swap had started and that still hold a file. Only with
// the lock held exclusively. A failed removal is logged at warn level and skipped.
void remove_restore_leftovers(FileSystem& fs, Logger& log, const std::filesystem::path& tf_dir);

// Puts the swap marker into the extraction folder, flushed, before its first move.
Status mark_swap_started(FileSystem& fs, const std::filesystem::path& extraction);

}  // namespace orvex
