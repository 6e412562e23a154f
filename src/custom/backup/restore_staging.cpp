/*
 * Makes and clears the restore's working folders below the tf folder. Paths are built from the tf
 * folder inwards, the folders are made in that same order, and create_unique_dir then claims a
 * fresh stamped name inside one. Removal starts from the entry's path: StagingDirGuard passes its
 * folder to remove_staging_entry, which opens the enclosing staging folder and deletes through
 * that handle.
 */
#include "custom/backup/restore_staging.hpp"

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "platform/folder_changes.hpp"
#include "platform/folder_ops.hpp"
#include "tf2/folder_names.hpp"

namespace orvex {

namespace {

const std::string kLogTarget = log_target("custom::backup");

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::filesystem::path staging_root(const std::filesystem::path& tf_dir) { return tf_dir / kStagingFolderName; }
std::filesystem::path restore_staging_dir(const std::filesystem::path& tf_dir) { return staging_root(tf_dir) / "restore"; }
std::filesystem::path pre_restore_dir(const std::filesystem::path& tf_dir) { return staging_root(tf_dir) / "pre-restore"; }

bool is_stamp_folder_name(std::string_view name) {
    const std::size_t dash = name.find('-');
    // Without a dash, find gives npos and substr takes the whole name. "1700-12" splits into
    // "1700" and "12".
    const std::string_view seconds = name.substr(0, dash);
    // Seconds as unix_now_secs writes them: up to 20 digits, no leading zero but in "0".
    if (!all_digits(seconds) || seconds.size() > 20 || (seconds.size() > 1 && seconds[0] == '0')) return false;
    if (dash == std::string_view::npos) return true;
    const std::string_view n = name.substr(dash + 1);
    // all_digits refuses an empty string, so "1700-" fails here before n[0] is read. "1700-012"
    // fails on its leading zero and "1700-1000" on its length.
    return all_digits(n) && n.size() <= 3 && n[0] != '0';
}

Status make_staging_root(FileSystem& fs, const std::filesystem::path& tf_dir) {
    if (auto made = create_folders(fs, tf_dir); !made) return fail(err::Io{std::move(made.error())});
    if (auto made = ensure_real_folder(fs, staging_root(tf_dir)); !made) return fail(err::Io{std::move(made.error())});
    return {};
}

Status make_staging_folder(FileSystem& fs, const std::filesystem::path& tf_dir, const std::filesystem::path& folder) {
    ORVEX_TRY(make_staging_root(fs, tf_dir));
    if (auto made = ensure_real_folder(fs, folder); !made) return fail(err::Io{std::move(made.error())});
    return {};
}

SysResult<UniqueFd> open_staging_folder(const std::filesystem::path& folder) {
    // Going up twice from tf/orvex_staging/restore gives tf, the starting point of the lookup, so
    // `folder` must lie exactly two levels below it.
    return open_owned_folder(folder.parent_path().parent_path(), folder);
}

Result<std::filesystem::path> create_unique_dir(FileSystem& fs, const std::filesystem::path& parent,
                                                std::uint64_t stamp) {
    if (auto made = create_folders(fs, parent); !made) return fail(err::Io{std::move(made.error())});
    for (int n = 0; n < kUniqueDirAttempts; ++n) {
        std::filesystem::path candidate = parent / (n == 0 ? std::to_string(stamp) : fmt::format("{}-{}", stamp, n));
        // mkdir both tests and claims the name, so two restores in the same second cannot end up
        // with one folder: the second gets EEXIST and tries "-1". Other errors end the loop at
        // once, as another name would not help.
        auto made = fs.mkdir(candidate);
        if (made) return candidate;
        if (made.error().code != EEXIST) return fail(err::Io{std::move(made.error())});
    }
    return fail(err::AlreadyExists{display_path(parent)});
}

Status remove_staging_entry(FileSystem& fs, const std::filesystem::path& entry) {
    auto folder = open_staging_folder(entry.parent_path());
    if (!folder) {
        // With no staging folder there is no entry in it either, so the removal counts as done.
        if (folder.error().code == ENOENT) return {};
        return fail(fs_error("cannot remove", entry, std::move(folder.error())));
    }
    return remove_tree_at(fs, folder->get(), entry);
}

void StagingDirGuard::release() {
    if (!armed_) return;
    // Cleared before the attempt, so a removal that fails is not tried again by the destructor.
    armed_ = false;
    if (auto removed = remove_staging_entry(fs_, folder_); !removed)
        log_.warn(kLogTarget, fmt::format("could not clean up {}: {}", display_path(folder_), removed.error().message()));
}

StagingDirGuard::~StagingDirGuard() { release(); }

}  // namespace orvex
