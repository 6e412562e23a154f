#pragma once
// The bodies of backup_custom_folder, list_backups and restore_custom_backup; their
// rows in the command table are the custom folder's.

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "custom/backup/backup_list.hpp"
#include "custom/backup/restore_worker.hpp"

namespace orvex {

class App;

// "custom://backup" to the window; nobody waits for it or looks at how it went.
void emit_backup_progress(App& app, const BackupProgress& progress);

// The data folder's "backups" (not created here).
Result<std::filesystem::path> backups_dir(App& app);

Result<BackupInfo> backup_custom_folder(App& app, const std::optional<std::string>& dest, bool include_orvex_packs);
Result<std::vector<BackupInfo>> list_backups(App& app);
Result<RestoreReport> restore_custom_backup(App& app, const std::string& path);

}  // namespace orvex
