#pragma once
// The second pass of a restore: every member written below a fresh extraction
// folder, each file held to its declared size and CRC-32 (small ones inflated ahead on
// worker threads and written with one call, large ones streamed), then the whole
// volume flushed so the swap commits data that is on disk.

#include <cstdint>
#include <filesystem>

#include <zip.h>

#include "core/error.hpp"
#include "custom/backup/backup_format.hpp"
#include "platform/file_system.hpp"
#include "platform/flush_ahead.hpp"

namespace orvex {

struct OpenedBackup;

struct ExtractJob {
    const OpenedBackup& backup;
    std::uint64_t declared_total;  // from the first pass
    std::filesystem::path folder;  // the extraction folder
    FileSystem& fs;
    ProgressSink progress;
    FlushAhead& flush_ahead;  // told of every byte written
};

// Opens `path` for writing, created when missing and truncated when present; never
// through a link that stands there.
SysResult<UniqueFd> create_output_file(FileSystem& fs, const std::filesystem::path& path);

// The count of files written. Folder members become folders; the marker and pack
// markers are not written. ZIP when a member cannot be opened; IO for a folder or
// file that cannot be made or written and for a damaged compressed stream; INVALID
// when a file's data differs from its declared size or fails its CRC-32, or when
// more is written than the first pass declared.
Result<std::uint64_t> extract_backup_members(const ExtractJob& job);

}  // namespace orvex
