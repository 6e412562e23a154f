/*
 * Collects the commands of the feature areas into one table and runs a single command by name. A
 * call goes from the lookup to run_body, which turns a throw into an error outcome, then through
 * finish_outcome to the reply. The command's kind decides whether that happens on the calling
 * thread or in a spawned task.
 */
#include "compose/command_table.hpp"

#include <exception>

#include <fmt/format.h>

#include "account/account_commands.hpp"
#include "app/app.hpp"
#include "app/app_commands.hpp"
#include "compose/settings_commands.hpp"
#include "content/content_commands.hpp"
#include "core/log.hpp"
#include "custom/custom_commands.hpp"
#include "game/favorites.hpp"
#include "game/game_commands.hpp"

namespace orvex {

CommandTable build_command_table() {
    CommandTable table;
    register_app_commands(table);
    register_settings_commands(table);
    register_game_commands(table);
    register_favorite_commands(table);
    register_account_commands(table);
    register_updater_commands(table);
    register_custom_commands(table);
    register_content_commands(table);
    return table;
}

namespace {

// A body that throws (out of memory, a library's exception) answers with a TASK error
// instead of ending the program with every other operation in flight.
Outcome run_body(App& app, const CommandSpec& spec, const std::string& name, const ordered_json& args) {
    // The argument wrapper is built inside the try as well, so a throw from it is answered like
    // one from the body.
    try {
        CommandArgs a(name, args);
        return spec.body(app, a);
    } catch (const std::exception& e) {
        app.log.error(log_target("dispatcher"), fmt::format("command {} failed: {}", name, e.what()));
        return Outcome::error(err::Join{e.what()});
    } catch (...) {
        app.log.error(log_target("dispatcher"), fmt::format("command {} failed", name));
        return Outcome::error(err::Join{"unknown failure"});
    }
}

}  // namespace

bool invoke_handler(App& app, const CommandTable& table, const std::string& name, ordered_json args, ReplyFn reply) {
    const CommandSpec* spec = table.find(name);
    if (!spec) return false;
    if (spec->kind == CommandKind::Now) {
        reply(finish_outcome(run_body(app, *spec, name, args)));
        return true;
    }
    // The task may start after this function has returned, so it owns its name, arguments and
    // reply. The app and the spec are merely referred to: both must outlive the task, and the
    // table must not drop or move its entries meanwhile.
    app.tasks.spawn([&app, spec, name, args = std::move(args), reply = std::move(reply)] {
        reply(finish_outcome(run_body(app, *spec, name, args)));
    });
    return true;
}

}  // namespace orvex
