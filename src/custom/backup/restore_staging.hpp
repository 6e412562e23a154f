#pragma once
// The restore's folders below tf/orvex_staging: "restore" holds one extraction folder
// per restore, "pre-restore" one snapshot of the replaced folders per restore, both
// named by the restore's stamp. All of it lies on the game folders' volume, so the
// swap needs renames only.

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/file_system.hpp"

namespace orvex {

std::filesystem::path staging_root(const std::filesystem::path& tf_dir);
std::filesystem::path restore_staging_dir(const std::filesystem::path& tf_dir);
std::filesystem::path pre_restore_dir(const std::filesystem::path& tf_dir);

inline constexpr int kUniqueDirAttempts = 1000;

// Creates `parent` (with its ancestors) and in it a new folder named the stamp, or the
// stamp with "-1" to "-999" when that name is taken. IO on a failure, ALREADY_EXISTS
// with the parent when all 1,000 names are taken.
Result<std::filesystem::path> create_unique_dir(FileSystem& fs, const std::filesystem::path& parent,
                                                std::uint64_t stamp);

// Owns an extraction folder: removes it (a link as a link, never what it points at)
// when it goes while armed; a failed removal is only logged.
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

}  // namespace orvex
