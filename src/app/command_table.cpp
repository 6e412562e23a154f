/*
 * Builds the table of commands from each subsystem's rows and runs one by name, either at once or
 * on the worker pool. Both ways end in the same reply callback.
 */
#include "app/command_table.hpp"

#include "app/app.hpp"
#include "app/command_registry.hpp"

namespace orvex {

CommandTable build_command_table() {
    CommandTable table;
    register_app_commands(table);
    register_settings_commands(table);
    register_game_commands(table);
    register_favorite_commands(table);
    register_service_commands(table);
    register_updater_commands(table);
    register_custom_commands(table);
    register_content_commands(table);
    return table;
}

bool invoke_handler(App& app, const CommandTable& table, const std::string& name, ordered_json args, ReplyFn reply) {
    const CommandSpec* spec = table.find(name);
    // An unknown name returns false and reply is never called.
    if (!spec) return false;
    if (spec->kind == CommandKind::Now) {
        CommandArgs a(name, args);
        reply(finish_outcome(spec->body(app, a)));
        return true;
    }
    // The task can outlive this call, so it owns args and reply; app and the table behind spec
    // must outlive it.
    app.tasks.spawn([&app, spec, name, args = std::move(args), reply = std::move(reply)] {
        CommandArgs a(name, args);
        reply(finish_outcome(spec->body(app, a)));
    });
    return true;
}

}  // namespace orvex
