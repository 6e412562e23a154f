#pragma once
// Reading a backup archive before anything is written: the archive file (a regular
// file only), its directory, its marker member, and the first pass over every member
// (paths, kinds, compression, sizes), which refuses a hostile archive as a whole.

#include <cstdint>
#include <filesystem>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "custom/backup/central_directory_audit.hpp"
#include "custom/backup/zip_handles.hpp"
#include "platform/file_system.hpp"

namespace orvex {

inline constexpr std::size_t kMarkerReadLimit = 65'536;

struct OpenedBackup {
    ZipArchive archive;
    std::uint64_t members = 0;
    // What libzip does not show: names with a NUL byte, damaged local headers.
    DirectoryAudit audit;
    // The archive file once more, for handles of other threads (positioned reads only).
    UniqueFd file;
};

// Opens the file (IO when it cannot be opened or is no regular file: a FIFO, a device
// or a folder is never read), reads its directory (ZIP) and refuses more than
// kMaxBackupMembers members (INVALID), before the marker is looked for.
Result<OpenedBackup> open_backup_archive(FileSystem& fs, const std::filesystem::path& path);

// What a restore reads of the marker; its other keys are not looked at.
struct Marker {
    std::string app;
};

// The marker's bytes as one JSON object, white space around it allowed, holding "app"
// once, as text. None for anything else.
std::optional<Marker> parse_marker(std::string_view text);

// The marker "orvex-backup.json" at the archive's root: at most its first 64 KiB, one
// JSON object whose "app" is the text "orvex-desktop". INVALID otherwise; IO when it
// cannot be read.
Status check_backup_marker(const OpenedBackup& backup);

// A member's stored name as text (see zip_entry_name), for paths and messages.
std::string entry_name_text(zip_t* archive, zip_uint64_t index);

// The member's path components (backup_entry_components of its name); none for a
// name that held a NUL byte.
std::optional<std::vector<std::string>> member_components(const OpenedBackup& backup, zip_uint64_t index,
                                                          std::string_view name);

struct BackupScan {
    std::set<std::string> pack_set;  // lower-cased pack folder names met as second components
    bool has_custom_files = false;
    std::uint64_t declared_total = 0;  // of the file members
};

// Every member but the marker: ZIP when its local header cannot be read, when it is
// encrypted or compressed other than stored or deflate; UNSAFE_PATH for a path the
// restore refuses, a file member named only "custom" or "custom_disabled", and a file
// path given twice; INVALID for a large member compressed more than 200 times, and for
// declared sizes whose sum overflows.
Result<BackupScan> scan_backup_members(const OpenedBackup& backup);

}  // namespace orvex
