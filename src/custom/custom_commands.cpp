// list_custom_entries, set_custom_entry_enabled, delete_custom_entry, open_custom_folder,
// backup_custom_folder, list_backups and restore_custom_backup.

#include <exception>
#include <type_traits>

#include <fmt/format.h>

#include "custom/custom_commands.hpp"

#include "app/app.hpp"
#include "app/tf2_resolver.hpp"
#include "core/dispatcher.hpp"
#include "core/tasks.hpp"
#include "custom/backup/backup_commands.hpp"
#include "custom/custom_listing.hpp"
#include "custom/entry_operations.hpp"
#include "platform/folder_changes.hpp"
#include "platform/opener.hpp"
#include "tf2/entry_names.hpp"

namespace orvex {

namespace {

const std::string kLogTarget = log_target("custom");


// The install is resolved first, so a failure there is returned before a folder is scanned. The
// scan's result comes back from run_blocking itself, which is why the lambda can refer to locals.
Result<CustomListing> list_custom_entries(App& app) {
    auto install = resolve_tf2_install(app);
    if (!install) return fail(std::move(install.error()));
    return run_blocking([&]() -> Result<CustomListing> { return scan_custom_folders(*install, app.log); });
}

// Moves an entry between the two folders. The guard lives until the return, so the operation stays
// registered during the move. Its key is made from the name alone, without the state, so switching
// and deleting the same entry share one key.
Status set_custom_entry_enabled(App& app, const std::string& name, bool enabled) {
    auto install = resolve_tf2_install(app);
    if (!install) return fail(std::move(install.error()));
    auto guard = begin_operation(*app.state, entry_operation_key(name));
    if (!guard) return fail(std::move(guard.error()));
    // `enabled` is the wanted state, so the entry now lies in the folder of the opposite one. To
    // enable an entry, entry_folders is asked with false: the folder of disabled entries is the
    // source and that of enabled ones the destination.
    auto [source, destination] = entry_folders(*install, !enabled);
    ORVEX_TRY(run_blocking([&] { return set_entry_enabled_blocking(*app.platform.fs, source, destination, name); }));
    // Reached only when the move succeeded, since ORVEX_TRY returns a failure to the caller.
    app.log.info(kLogTarget, fmt::format("custom: {} {}", name, enabled ? "enabled" : "disabled"));
    return {};
}

// Here `enabled` tells where the entry lies now, not a state to reach, so it is passed on without
// negation and only the first folder of the pair is used. The guard uses the same key as
// set_custom_entry_enabled.
Status delete_custom_entry(App& app, const std::string& name, bool enabled) {
    auto install = resolve_tf2_install(app);
    if (!install) return fail(std::move(install.error()));
    auto guard = begin_operation(*app.state, entry_operation_key(name));
    if (!guard) return fail(std::move(guard.error()));
    const std::filesystem::path folder = entry_folders(*install, enabled).first;
    ORVEX_TRY(run_blocking([&] { return delete_entry_blocking(*app.platform.fs, folder, name); }));
    app.log.info(kLogTarget, fmt::format("custom: deleted {}", name));
    return {};
}

// Without a name the folder itself is opened; with one, a file of that entry is shown. A missing
// `enabled` means the folder of enabled entries.
Status open_custom_folder(App& app, const std::optional<std::string>& name, std::optional<bool> enabled) {
    auto install = resolve_tf2_install(app);
    if (!install) return fail(std::move(install.error()));
    const std::filesystem::path folder = entry_folders(*install, enabled.value_or(true)).first;
    // The folder may not exist before something is installed, so it is made first and the file
    // manager has something to open.
    if (auto made = create_folders(*app.platform.fs, folder); !made)
        return fail(err::Io{std::move(made.error())});
    Opener& opener = *app.platform.opener;
    if (!name) {
        if (auto opened = opener.open_path(folder); !opened) return fail(open_failure_reply(opened.error()));
        return {};
    }
    // Shown in the file manager, never handed to a handler that might run it.
    auto files = find_entry_files(folder, *name);
    if (!files) return fail(std::move(files.error()));
    // An entry can consist of several files; the first one is revealed. front() needs a list that
    // is not empty, so find_entry_files has to report an entry without files as an error.
    if (auto shown = opener.reveal(files->front()); !shown) return fail(open_failure_reply(shown.error()));
    return {};
}

}  // namespace

// Connects the command names to their functions. Each handler reads its arguments by their JSON
// names first, then calls the function and turns the result into an outcome. Functions that return
// a value come with a converter to JSON; those that return a bare Status need none. The names and
// argument keys are what callers send, so changing one here breaks them.
void register_custom_commands(CommandTable& table) {
    table.add("list_custom_entries", CommandKind::Task, [](App& app, const CommandArgs&) {
        return to_outcome(list_custom_entries(app), custom_listing_to_json);
    });
    table.add("set_custom_entry_enabled", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(name, args.string("name"));
        ORVEX_ARG(enabled, args.boolean("enabled"));
        return to_outcome(set_custom_entry_enabled(app, name, enabled));
    });
    table.add("delete_custom_entry", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(name, args.string("name"));
        ORVEX_ARG(enabled, args.boolean("enabled"));
        return to_outcome(delete_custom_entry(app, name, enabled));
    });
    table.add("open_custom_folder", CommandKind::Task, [](App& app, const CommandArgs& args) {
        // Both arguments are optional and stay so up to open_custom_folder, which picks the
        // defaults.
        ORVEX_ARG(name, args.optional_string("name"));
        ORVEX_ARG(enabled, args.optional_boolean("enabled"));
        return to_outcome(open_custom_folder(app, name, enabled));
    });
    table.add("backup_custom_folder", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(dest, args.optional_string("dest"));
        // The key differs from the local name: callers send "includeOrvexPacks". It is required,
        // unlike "dest".
        ORVEX_ARG(include_packs, args.boolean("includeOrvexPacks"));
        return to_outcome(backup_custom_folder(app, dest, include_packs), backup_info_json);
    });
    table.add("list_backups", CommandKind::Task, [](App& app, const CommandArgs&) {
        return to_outcome(list_backups(app), [](const std::vector<BackupInfo>& list) {
            // Starts as an array, so having no backups gives [] and not null.
            ordered_json out = ordered_json::array();
            for (const BackupInfo& info : list) out.push_back(backup_info_json(info));
            return out;
        });
    });
    table.add("restore_custom_backup", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(path, args.string("path"));
        // The reply is the restore's report: the number of files and the snapshot's path or null.
        return to_outcome(restore_custom_backup(app, path), restore_report_json);
    });
}

}  // namespace orvex
