#pragma once
// The program's start: configuration, plug-ins in their order, set-up, event loop.

#include "desktop/asset_table.hpp"

namespace orvex {

// Returns the process's exit code: 0 from the event loop (window closed, Quit,
// quit_app), 1 when building the application or set-up failed, 101 when the
// configuration could not be built.
int run(int argc, char** argv, const AssetTable& assets, const AssetTable& icons);

// The embedded sets, generated at build time.
const AssetTable& web_assets();
const AssetTable& icon_assets();

}  // namespace orvex
