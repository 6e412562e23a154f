#pragma once
// The temporary file a backup writes before renaming it over the destination. It is
// locked (flock) while the backup runs, in whatever process, and removed when the
// backup fails; a backup that was killed leaves it unlocked, and the next backup into
// the same folder removes it when it carries this program's own name.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "platform/file_system.hpp"

namespace orvex {

// The temporary name of a backup under the default name: "custom-", decimal seconds,
// ".zip.tmp".
bool is_default_backup_temp_name(std::string_view name);

class BackupTempFile {
public:
    // Creates the file at `path` (a file there is kept, to be truncated by the writer)
    // and locks it, waiting while another backup to the same destination holds it.
    // IO "cannot create" naming it on a failure; a link there is never followed.
    static Result<BackupTempFile> create(FileSystem& fs, std::filesystem::path path);

    BackupTempFile(BackupTempFile&&) = default;
    BackupTempFile& operator=(BackupTempFile&&) = delete;
    // Removes the file unless it was renamed away (whatever stands at the path then
    // is not this file and stays).
    ~BackupTempFile();

    const std::filesystem::path& path() const { return path_; }

private:
    BackupTempFile(FileSystem& fs, std::filesystem::path path, UniqueFd fd)
        : fs_(fs), path_(std::move(path)), fd_(std::move(fd)) {}

    FileSystem& fs_;
    std::filesystem::path path_;
    UniqueFd fd_;
};

// Removes from `folder` the temporary files of killed backups: regular files with the
// default temporary name that no running backup holds locked. What cannot be removed
// stays; nothing is reported.
void remove_stale_backup_temps(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace orvex
