#pragma once
// The restore's folders below tf/orvex_staging: "restore" holds one extraction folder
// per restore, "pre-restore" one snapshot of the replaced folders per restore, both
// named by the restore's stamp. All of it lies on the game folders' volume, so the
// swap needs renames only.
//
// The staging root and those two folders are the program's own and are used only as
// real folders: a link found at one of them is removed as a link (what it points at is
// never touched) and a real folder made in its place, as the pack install does with
// the root. Whatever is removed below them is reached through folder handles opened
// without following links.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "platform/file_system.hpp"

namespace orvex {

std::filesystem::path staging_root(const std::filesystem::path& tf_dir);
std::filesystem::path restore_staging_dir(const std::filesystem::path& tf_dir);
std::filesystem::path pre_restore_dir(const std::filesystem::path& tf_dir);

inline constexpr int kUniqueDirAttempts = 1000;

// The names create_unique_dir gives: decimal seconds, alone or followed by "-1" to "-999".
bool is_stamp_folder_name(std::string_view name);

// The tf folder (with its missing parents) and the staging root in it, the root a real
// folder. IO on a failure.
Status make_staging_root(FileSystem& fs, const std::filesystem::path& tf_dir);

// make_staging_root, then `folder` (restore_staging_dir or pre_restore_dir) as a real
// folder. IO on a failure.
Status make_staging_folder(FileSystem& fs, const std::filesystem::path& tf_dir, const std::filesystem::path& folder);

// The staging root's sub-folder `folder` (tf/orvex_staging/restore, say), opened for
// work through its handle: the tf folder is looked up as it is, the two folders below it
// without following a link (ELOOP or ENOTDIR when one is a link).
SysResult<UniqueFd> open_staging_folder(const std::filesystem::path& folder);

// Creates `parent` (with its ancestors) and in it a new folder named the stamp, or the
// stamp with "-1" to "-999" when that name is taken. IO on a failure, ALREADY_EXISTS
// with the parent when all 1,000 names are taken.
Result<std::filesystem::path> create_unique_dir(FileSystem& fs, const std::filesystem::path& parent,
                                                std::uint64_t stamp);

// Owns an extraction folder (inside the "restore" staging folder): removes it (a link
// as a link, never what it points at) when it goes while armed; a failed removal is
// only logged.
class StagingDirGuard {
public:
    StagingDirGuard(FileSystem& fs, Logger& log, std::filesystem::path folder)
        : fs_(fs), log_(log), folder_(std::move(folder)) {}
    ~StagingDirGuard();
    StagingDirGuard(const StagingDirGuard&) = delete;
    StagingDirGuard& operator=(const StagingDirGuard&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    void disarm() { armed_ = false; }
    // Removes the folder now (when armed) and disarms.
    void release();

private:
    FileSystem& fs_;
    Logger& log_;
    std::filesystem::path folder_;
    bool armed_ = true;
};

// Removes `entry`, a folder of the staging folder it lies in (an extraction folder or a
// snapshot), through that staging folder's handle; a missing one is success.
Status remove_staging_entry(FileSystem& fs, const std::filesystem::path& entry);

}  // namespace orvex
