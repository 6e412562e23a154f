#pragma once
// The program's start: configuration, plug-ins in their order, set-up, event loop.

#include <expected>
#include <string>
#include <vector>

#include "desktop/asset_table.hpp"
#include "service/transport_overrides.hpp"

namespace orvex {

// What the command line asks of this launch. `--automation` starts the program for a
// WebDriver session; only together with it are the download client's test options
// taken (--cacert FILE, --connect-to HOST:PORT:ADDR:PORT, repeatable). Without it they
// stay plain arguments, which nothing uses.
struct LaunchOptions {
    bool automation = false;
    TransportOverrides transport;
};

// `args` without the program's own name; the error names the option that is incomplete.
std::expected<LaunchOptions, std::string> read_launch_options(const std::vector<std::string>& args);

// The exit code when the compiled-in configuration cannot be built: the program is
// broken as built, which no retry or setting mends, so the code stands apart from
// the 1 of a start that failed on this system.
inline constexpr int kExitConfigurationFailed = 101;

// Returns the process's exit code: 0 from the event loop (window closed, Quit,
// quit_app), 1 when building the application or set-up failed,
// kExitConfigurationFailed when the configuration could not be built.
int run(int argc, char** argv, const AssetTable& assets, const AssetTable& icons);

// The embedded sets, generated at build time.
const AssetTable& web_assets();
const AssetTable& icon_assets();

}  // namespace orvex
