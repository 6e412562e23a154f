// check_for_update, update_status and install_update: answered at once, on the
// thread that calls them; the check itself runs on the worker pool.

#include "app/app.hpp"
#include "app/app_commands.hpp"
#include "app/updater.hpp"
#include "core/dispatcher.hpp"

namespace orvex {

void register_updater_commands(CommandTable& table) {
    table.add("check_for_update", CommandKind::Now, [](App& app, const CommandArgs&) {
        start_update_check(app);
        // A snapshot: usually the phase before "checking"; events carry the rest.
        return Outcome::value(update_status_json(app.config, current_update_phase(app.updater)));
    });
    table.add("update_status", CommandKind::Now, [](App& app, const CommandArgs&) {
        return Outcome::value(update_status_json(app.config, current_update_phase(app.updater)));
    });
    table.add("install_update", CommandKind::Now,
              [](App& app, const CommandArgs&) { return to_outcome(install_update(app)); });
}

}  // namespace orvex
