#include "custom/backup/restore_staging.hpp"

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "content/pack_paths.hpp"
#include "core/fsutil.hpp"
#include "custom/folder_changes.hpp"
#include "platform/folder_ops.hpp"

namespace orvex {

namespace {
const std::string kLogTarget = log_target("custom::backup");
}

std::filesystem::path staging_root(const std::filesystem::path& tf_dir) { return tf_dir / kStagingFolderName; }
std::filesystem::path restore_staging_dir(const std::filesystem::path& tf_dir) { return staging_root(tf_dir) / "restore"; }
std::filesystem::path pre_restore_dir(const std::filesystem::path& tf_dir) { return staging_root(tf_dir) / "pre-restore"; }

Result<std::filesystem::path> create_unique_dir(FileSystem& fs, const std::filesystem::path& parent,
                                                std::uint64_t stamp) {
    if (auto made = create_folders(fs, parent); !made) return fail(err::Io{std::move(made.error())});
    for (int n = 0; n < kUniqueDirAttempts; ++n) {
        std::filesystem::path candidate = parent / (n == 0 ? std::to_string(stamp) : fmt::format("{}-{}", stamp, n));
        auto made = fs.mkdir(candidate);
        if (made) return candidate;
        if (made.error().code != EEXIST) return fail(err::Io{std::move(made.error())});
    }
    return fail(err::AlreadyExists{display_path(parent)});
}

void StagingDirGuard::release() {
    if (!armed_) return;
    armed_ = false;
    if (auto removed = remove_tree(fs_, folder_); !removed)
        log_.warn(kLogTarget, fmt::format("could not clean up {}: {}", display_path(folder_), removed.error().message()));
}

StagingDirGuard::~StagingDirGuard() { release(); }

}  // namespace orvex
