// detect_game, validate_tf2_path, launch_tf2, connect_server and list_servers.

#include <exception>
#include <type_traits>

#include "app/app.hpp"
#include "core/dispatcher.hpp"
#include "core/tasks.hpp"
#include "game/game_commands.hpp"
#include "game/launcher.hpp"
#include "game/servers.hpp"
#include "tf2/tf2_probe.hpp"

namespace orvex {

namespace {

// A configured path that is absent is handed on as an empty optional. Failure of the scan becomes
// an error outcome, and only a finished detection is turned into JSON.
Outcome detect_game(App& app) {
    // Copied under the reader lock; the scan itself runs without any lock.
    std::optional<std::string> configured = app.state->settings.read()->tf2Path;
    // The lambda borrows configured and app by reference, which works because the result is
    // awaited here, while both are still alive.
    auto detection =
        run_blocking([&]() -> Result<GameDetection> { return detect_game_blocking(configured, app.platform.env); });
    if (!detection) return Outcome::error(detection.error());
    return Outcome::value(game_detection_to_json(*detection));
}

// Probes the given path without reading or changing the settings, so a path can be tried before it
// is saved.
Outcome validate_tf2_path(const std::string& path) {
    return to_outcome(run_blocking([&] { return probe_manual_path(path); }), tf2_install_to_json);
}

}  // namespace

void register_game_commands(CommandTable& table) {
    table.add("detect_game", CommandKind::Task, [](App& app, const CommandArgs&) { return detect_game(app); });
    table.add("validate_tf2_path", CommandKind::Task, [](App&, const CommandArgs& args) {
        ORVEX_ARG(path, args.string("path"));
        return validate_tf2_path(path);
    });
    table.add("launch_tf2", CommandKind::Task,
              [](App& app, const CommandArgs&) { return to_outcome(launch_game(app)); });
    // The one command here of kind Now: it just checks the address and hands over a URL, with no
    // scan, probe or service request.
    table.add("connect_server", CommandKind::Now, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(address, args.string("address"));
        return to_outcome(connect_to_server(app, address));
    });
    table.add("list_servers", CommandKind::Task,
              [](App& app, const CommandArgs&) { return to_outcome(list_servers(app), servers_to_json); });
}

}  // namespace orvex
