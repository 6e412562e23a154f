/*
 * Plans and carries out the exchange of the live folders for the extracted ones. plan_restore_swap
 * looks at the disk and writes down an ordered list of renames; apply_moves works through that
 * list and walks it backwards on a failure. The order of the list matters, because later moves
 * rely on paths that earlier ones have filled or freed. prune_pre_restore is a separate last step
 * that thins out the snapshots found by list_snapshots.
 */
#include "custom/backup/restore_swap.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "custom/backup/restore_staging.hpp"
#include "custom/folder_items.hpp"
#include "custom/no_replace_moves.hpp"
#include "platform/folder_changes.hpp"
#include "platform/folder_ops.hpp"
#include "platform/no_follow.hpp"
#include "tf2/entry_names.hpp"
#include "tf2/folder_names.hpp"

namespace orvex {

namespace {

const std::string kLogTarget = log_target("custom::backup");
// Both loops of the plan go through these names, which serve alike as sub-folders of tf, of the
// extraction folder and of the snapshot.
constexpr std::array<std::string_view, 2> kTopFolders = {"custom", kDisabledFolderName};

bool is_there(const std::filesystem::path& p) {
    struct stat st {};
    // stat follows links, so a link counts as present when its target exists. An error of stat
    // counts as absent.
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

Result<SwapPlan> plan_restore_swap(FileSystem& fs, const std::filesystem::path& tf_dir,
                                   const std::filesystem::path& extraction, const std::filesystem::path& snapshot,
                                   const std::set<std::string>& backup_packs) {
    SwapPlan plan;
    for (std::string_view top : kTopFolders) {
        auto items = read_dir_named(tf_dir / top);
        if (!items) continue;
        for (const DirItem& item : *items) {
            if (!item.is_folder()) continue;
            auto pack = pack_folder_name(item.name);
            // A pack that the backup also holds is not carried: the backup's copy takes its place
            // and the installed one goes into the snapshot with its live folder.
            if (!pack || backup_packs.contains(*pack)) continue;
            const std::filesystem::path into = extraction / top;
            // Made while planning, not while moving: the backup may have no such folder, and the
            // is_there test on the extracted folder below must already see it, or the carried
            // packs would never be moved back into place.
            if (auto made = create_folders(fs, into); !made) return fail(err::Io{std::move(made.error())});
            plan.moves.push_back({item.path, into / item.path.filename()});
        }
    }
    // These moves come after the carried packs, whose sources are paths inside the live folders.
    // For each name the live folder leaves first, since a rename that never replaces needs a free
    // target. If the backup has only "custom" and no packs are carried, a player with both folders
    // gets three moves: custom out, extracted custom in, custom_disabled out.
    for (std::string_view top : kTopFolders) {
        const std::filesystem::path live = tf_dir / top;
        if (is_there(live)) {
            plan.moves.push_back({live, snapshot / top});
            plan.live_into_snapshot = true;
        }
        const std::filesystem::path extracted = extraction / top;
        if (is_there(extracted)) plan.moves.push_back({extracted, live});
    }
    return plan;
}

std::optional<MoveFailure> apply_moves(FileSystem& fs, Logger& log, const std::vector<FolderMove>& moves) {
    NoReplaceMoves renames(fs);
    for (std::size_t done = 0; done < moves.size(); ++done) {
        auto moved = rename_with_retry(moves[done].from, moves[done].to, renames);
        if (moved) continue;
        bool complete = true;
        // `done` is the index of the failed move, so the undo starts one below it: a failure at 3
        // undoes 2, 1 and 0, and a failure at 0 undoes nothing. The test comes before the
        // decrement, so the body never sees a wrapped index.
        for (std::size_t undo = done; undo-- > 0;) {
            auto back = rename_with_retry(moves[undo].to, moves[undo].from, renames);
            // A failed undo does not stop the others; it only makes the result incomplete.
            if (back) continue;
            log.error(kLogTarget, fmt::format("restore rollback failed: {}", back.error().message()));
            complete = false;
        }
        return MoveFailure{std::move(moved.error()), complete};
    }
    return std::nullopt;
}

std::vector<SubdirTime> list_snapshots(int folder_fd, const std::filesystem::path& folder) {
    std::vector<SubdirTime> out;
    // read_folder takes over the handle it is given, so it gets one of its own and folder_fd stays
    // usable for fstatat and for the caller.
    auto listed = open_folder_at(folder_fd, ".");
    if (!listed) return out;
    for (const FolderEntry& entry : read_folder(std::move(*listed)).entries) {
        if (entry.kind != NodeKind::Folder || !is_stamp_folder_name(entry.name)) continue;
        struct stat st {};
        // The entry may have gone or changed since it was listed, so its type is checked again,
        // without following a link, in the same call that gives its time.
        if (::fstatat(folder_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        out.push_back({folder / entry.name, std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)});
    }
    return out;
}

void prune_pre_restore(FileSystem& fs, Logger& log, const std::filesystem::path& folder,
                       const std::optional<std::filesystem::path>& keep) {
    auto folder_fd = open_staging_folder(folder);
    if (!folder_fd) return;  // none yet, or a link that is not ours to look into
    std::vector<SubdirTime> snapshots = list_snapshots(folder_fd->get(), folder);
    // Newest first; snapshots with equal times stay in the order they were listed.
    std::stable_sort(snapshots.begin(), snapshots.end(),
                     [](const SubdirTime& a, const SubdirTime& b) { return a.mtime > b.mtime; });
    // The snapshot just made holds the player's previous folders: it stays even when a
    // clock that was set back makes older snapshots look newer.
    std::size_t kept = 0;
    // `keep` takes its place in the count before the loop. With `keep` and four others, kept
    // starts at 1, the two newest others bring it to 3 and the remaining two are removed. A `keep`
    // that is not in the list takes no place.
    if (keep && std::any_of(snapshots.begin(), snapshots.end(), [&](const SubdirTime& s) { return s.path == *keep; }))
        ++kept;
    for (const SubdirTime& snapshot : snapshots) {
        if (keep && snapshot.path == *keep) continue;
        if (kept < kSnapshotsKept) {
            ++kept;
            continue;
        }
        if (auto removed = remove_tree_at(fs, folder_fd->get(), snapshot.path); !removed)
            log.warn(kLogTarget, fmt::format("could not prune {}: {}", display_path(snapshot.path), removed.error().message()));
    }
}

}  // namespace orvex
