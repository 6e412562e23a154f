#pragma once
// Self-update: the periodic check, the background download, the status events
// "updater://status" and the install. The slot (updater_slot.hpp) holds the state;
// the component (update_component.hpp) does the network, signature and file work.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/updater_slot.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/sync.hpp"

#include <nlohmann/json.hpp>

namespace orvex {

class App;
struct UpdaterSettings;

inline constexpr const char* kUpdaterStatusEvent = "updater://status";
inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{20};
inline constexpr std::chrono::seconds kUpdateCheckInterval{21'600};
inline constexpr std::chrono::milliseconds kUpdateProgressInterval{250};

// {"configured", "currentVersion", "phase", and the phase's own keys}.
nlohmann::ordered_json update_status_json(const AppConfiguration& config, const UpdatePhase& phase);

UpdatePhase current_update_phase(UpdaterSlot& slot);
// Stores the phase and emits its status.
void set_update_phase(App& app, const UpdatePhase& phase);
// Logs "update {operation} failed: {message}" and sets the Error phase.
void fail_update(App& app, std::string_view operation, const std::string& message);
UpdatePhase downloading_phase(std::string version, std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The component's settings from the compiled-in configuration.
UpdaterSettings updater_settings(const AppConfiguration& config);

// Starts run_update_check on the worker pool unless one is running.
void start_update_check(App& app);
// One check-and-download cycle.
void run_update_check(App& app);
// The first check 20 s after start, then one every six hours, until `stop` is cancelled.
void update_loop(App& app, const CancelToken& stop);
// Runs update_loop on the worker pool; the window's runs for the life of the process.
void start_update_loop(App& app, CancelToken stop = {});

// BUSY while any operation runs; UPDATER when nothing is ready or the install
// fails. On success the program restarts and this does not return (a test
// double's restart returns success).
Status install_update(App& app);

}  // namespace orvex
