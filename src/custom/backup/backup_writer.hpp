#pragma once
// The blocking half of a backup: the file list, the archive written into a temporary
// file beside the destination, flushed to disk, then renamed over the destination.
// The destination is touched only by that rename, so an older backup there survives
// every failure; the temporary file is removed on failure, and temporary files that
// killed backups left under the default name in the same folder are removed by the
// next backup there.

#include <filesystem>

#include "core/error.hpp"
#include "custom/backup/backup_format.hpp"
#include "platform/file_system.hpp"

namespace orvex {

struct BackupJob {
    std::filesystem::path tf_dir;
    bool include_orvex_packs = false;
    std::filesystem::path destination;
    FileSystem& fs;
    ProgressSink progress;
};

// The destination with its extension replaced by "zip.tmp".
std::filesystem::path backup_temp_path(const std::filesystem::path& destination);

// Sends progress after the files at positions 0, 25, 50, ... and once more at the
// end, with the done count equal to the total; the done count only ever grows, also
// when the archive has to be written a second time. Failures: UNSAFE_PATH or INVALID
// from the file list, IO for any file or archive write, ZIP when libzip refuses.
Status write_custom_backup(const BackupJob& job);

}  // namespace orvex
