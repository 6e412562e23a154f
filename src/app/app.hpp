#pragma once
// The application handle: configuration, platform facilities, log, events, the
// worker pool and the shared state. Commands and background work receive it.

#include <atomic>
#include <functional>
#include <memory>

#include "app/app_state.hpp"
#include "app/updater_slot.hpp"
#include "core/config.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/tasks.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/program_image.hpp"
#include "platform/random.hpp"
#include "service/live_slot.hpp"
#include "service/transport_overrides.hpp"

namespace orvex {

// The platform facilities the core uses, injected so tests run with fakes.
struct Platform {
    EnvLookup env;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<DesktopShell> shell = std::make_shared<HeadlessShell>();
    std::shared_ptr<CredentialStore> credentials = make_secret_service_store();
    std::shared_ptr<RandomSource> random = make_system_random();
    std::shared_ptr<FileSystem> fs = make_system_file_system();
    std::shared_ptr<Clock> clock = make_system_clock();
    // The running program's file, for self-update; build_core makes the real one
    // (on `env` and `fs`) when the host gives none.
    std::shared_ptr<ProgramImage> program;
};

class UpdateComponent;

// What the host (the window or the developer tool) gives the core.
struct CoreHost {
    AppConfiguration config;
    Platform platform;
    Logger* log = nullptr;
    EventSink* events = nullptr;
    TaskPool* tasks = nullptr;
    // Ends the process with the code, from any thread.
    std::function<void(int)> exit;
    // Given to the download and update clients; set by tests and the developer tool only.
    TransportOverrides transport;
};

class App {
public:
    App(CoreHost host, AppPaths paths, std::unique_ptr<AppState> state)
        : config(std::move(host.config)),
          platform(std::move(host.platform)),
          log(*host.log),
          events(*host.events),
          tasks(*host.tasks),
          paths(std::move(paths)),
          state(std::move(state)),
          exit_(std::move(host.exit)) {}

    const AppConfiguration config;
    Platform platform;
    Logger& log;
    EventSink& events;
    TaskPool& tasks;
    const AppPaths paths;
    const std::unique_ptr<AppState> state;
    LiveSlot live;
    // Created idle; self-update moves it along.
    UpdaterSlot updater;
    // Fetches, verifies and installs releases for the updater (build_core makes the real one).
    std::shared_ptr<UpdateComponent> update_component;

    void exit(int code) const { exit_(code); }

private:
    std::function<void(int)> exit_;
};

}  // namespace orvex
