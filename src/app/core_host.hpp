#pragma once
// How a program hosts the core. The window and the developer tool differ only in
// what they hand it (where events, links to open and the exit request go); the rest
// of the wiring, and the file they log to, is the same for both and lives here.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app.hpp"

namespace orvex {

// What the hosting program gives the core besides the system's own facilities.
struct HostHooks {
    std::shared_ptr<Opener> opener;
    // Null for a program without a window.
    std::shared_ptr<DesktopShell> shell;
    EventSink* events = nullptr;
    TaskPool* tasks = nullptr;
    // Ends the process with the code, from any thread.
    std::function<void(int)> exit;
    // Only the test options of the command line set these.
    TransportOverrides transport;
};

// "<product name>.log" in the log folder; nothing when there is no log folder.
std::optional<std::filesystem::path> host_log_file(const AppConfiguration& config, const AppPaths& paths);

// The core's host on this system's platform (keyring, disk, clock, random) with the program's hooks.
CoreHost system_core_host(AppConfiguration config, EnvLookup env, Logger& log, HostHooks hooks);

}  // namespace orvex
