#pragma once
// What a backup archives: the regular files below tf/custom, then below
// tf/custom_disabled, in walk order, each with its member name. The list is complete
// and checked before the archive is created, so a backup that the restore would
// refuse is never written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace orvex {

struct BackupItem {
    std::filesystem::path path;  // as the walk reached it
    std::string member;          // "custom/..." or "custom_disabled/...", components as text
};

struct BackupListOptions {
    bool include_orvex_packs = false;
    // Files never archived: the destination and its temporary file, when they lie
    // inside one of the folders.
    std::vector<std::filesystem::path> leave_out;
};

// Items directly inside a root whose name starts with "orvex-" (case kept) are left
// out, folders unentered, unless packs are included. Links are neither entered nor
// archived; what cannot be read is skipped. UNSAFE_PATH naming the file when a member
// name would be refused by the restore (a component that is no portable file name,
// or one that reads as another file's name once made text); INVALID when the archive
// would hold more members than a restore accepts.
Result<std::vector<BackupItem>> build_backup_file_list(const std::filesystem::path& tf_dir,
                                                       const BackupListOptions& options);

}  // namespace orvex
