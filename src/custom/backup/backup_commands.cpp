/*
 * Runs the backup, list and restore commands against the app's services. Backup and restore first
 * resolve the game install, then take an operation guard under one shared key and hold it until
 * they return, so the two count as the same operation. The file work runs inside run_blocking,
 * with progress sent through progress_events to the window. Listing takes no guard and needs no
 * install, only the data folder.
 */
#include "custom/backup/backup_commands.hpp"

#include <exception>
#include <type_traits>

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/tf2_resolver.hpp"
#include "core/fsutil.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "custom/backup/backup_writer.hpp"
#include "platform/folder_changes.hpp"

namespace orvex {

namespace {

const std::string kLogTarget = log_target("custom::backup");


// The sink keeps a reference to app, so it must not outlive it.
ProgressSink progress_events(App& app) {
    return forward_progress([&app](const BackupProgress& progress) { emit_backup_progress(app, progress); });
}

}  // namespace

void emit_backup_progress(App& app, const BackupProgress& progress) {
    app.events.emit(kBackupEvent, backup_progress_json(progress));
}

Result<std::filesystem::path> backups_dir(App& app) {
    if (!app.paths.data_dir) return fail(app.paths.data_dir.error());
    return *app.paths.data_dir / kBackupsFolderName;
}

Result<BackupInfo> backup_custom_folder(App& app, const std::optional<std::string>& dest, bool include_orvex_packs) {
    auto install = resolve_tf2_install(app);
    if (!install) return fail(std::move(install.error()));
    auto guard = begin_operation(*app.state, kBackupOperationKey);
    if (!guard) return fail(std::move(guard.error()));

    std::filesystem::path destination;
    if (dest) {
        destination = *dest;
        const std::string file_name = destination.filename().native();
        // The test ignores case and needs a name before the dot: "mine.ZIP" passes, while
        // "mine.tar" and a bare ".zip" are refused before a folder is made.
        auto ext = name_extension(file_name);
        if (!ext || !ascii_iequals(*ext, "zip")) return fail(invalid_input("backup file must end with .zip"));
    } else {
        auto folder = backups_dir(app);
        if (!folder) return fail(std::move(folder.error()));
        destination = *folder / fmt::format("custom-{}.zip", unix_now_secs());
    }
    // A bare "mine.zip" has no parent path, so there is no folder to create and it lands in the
    // working directory.
    if (destination.has_parent_path())
        if (auto made = create_folders(*app.platform.fs, destination.parent_path()); !made)
            return fail(err::Io{std::move(made.error())});

    // The lambda borrows install and destination from this frame, so both must stay alive until
    // run_blocking returns.
    ORVEX_TRY(run_blocking([&] {
        return write_custom_backup({install->tfDir, include_orvex_packs, destination, *app.platform.fs, progress_events(app)});
    }));

    // The size comes from the finished file on disk; if it cannot be read, the command reports an
    // error although the archive was written.
    struct stat st {};
    if (::stat(destination.c_str(), &st) != 0)
        return fail(err::Fs{"cannot read", display_path(destination), SystemError::from_errno(errno)});
    app.log.info(kLogTarget, fmt::format("backup written to {}", display_path(destination)));
    const std::string file_name = destination.filename().native();
    // The creation time here is the clock's, whereas list_backups reports the file's last-write
    // time, so the two can differ slightly.
    return BackupInfo{destination, is_valid_utf8(file_name) ? file_name : lossy_utf8(file_name),
                      static_cast<std::uint64_t>(st.st_size), unix_now_secs()};
}

Result<std::vector<BackupInfo>> list_backups(App& app) {
    auto folder = backups_dir(app);
    if (!folder) return fail(std::move(folder.error()));
    return run_blocking([&]() -> Result<std::vector<BackupInfo>> { return list_backups_in(*folder); });
}

Result<RestoreReport> restore_custom_backup(App& app, const std::string& path) {
    auto install = resolve_tf2_install(app);
    if (!install) return fail(std::move(install.error()));
    auto guard = begin_operation(*app.state, kBackupOperationKey);
    if (!guard) return fail(std::move(guard.error()));
    auto report = run_blocking([&] {
        return restore_backup_blocking({path, *install, *app.platform.fs, app.log, progress_events(app)});
    });
    // A failed restore is not logged here; its error goes back to the caller unchanged.
    if (report) app.log.info(kLogTarget, fmt::format("restored {} files", report->files));
    return report;
}

}  // namespace orvex
