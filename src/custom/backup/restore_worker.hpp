#pragma once
// The blocking task of a restore: the archive checked completely, extracted into a
// staging folder, then swapped in by renames with every replaced folder kept in a
// snapshot. A failure at any step leaves the live folders as they were (or, when even
// the undo fails, says where every folder is).

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/log.hpp"
#include "custom/backup/backup_format.hpp"
#include "platform/file_system.hpp"
#include "tf2/tf2_install.hpp"

namespace orvex {

struct RestoreReport {
    std::uint64_t files = 0;
    std::optional<std::filesystem::path> previous;  // the snapshot, when a live folder went into it
};

// {"files","previous"}.
nlohmann::ordered_json restore_report_json(const RestoreReport& report);

struct RestoreJob {
    std::filesystem::path archive;
    Tf2Install install;
    FileSystem& fs;
    Logger& log;
    ProgressSink progress;
};

Result<RestoreReport> restore_backup_blocking(const RestoreJob& job);

}  // namespace orvex
