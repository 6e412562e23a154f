/*
 * Runs update checks in background tasks and installs a verified update on request. A check goes
 * from Checking to UpToDate, Error or Downloading, and from there to Ready or Error; each change
 * is stored in the shared slot and sent as an event. An atomic flag keeps requested checks from
 * overlapping, and separate mutexes guard the phase and the verified bytes. The bytes are stored
 * before Ready is announced, and installing takes them out, so one download is installed at most
 * once.
 */
#include "app/updater.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/update_component.hpp"
#include "core/text.hpp"
#include "service/error_replies.hpp"

namespace orvex {

namespace {

using namespace update_phase;
using json = nlohmann::ordered_json;

// Built on first use and kept for the rest of the run, so the reference stays valid.
const std::string& updater_log() {
    static const std::string target = log_target("updater");
    return target;
}

}  // namespace

json update_status_json(const AppConfiguration& config, const UpdatePhase& phase) {
    json status = json::object();
    status["configured"] = updater_configured(config);
    status["currentVersion"] = config.version;
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, Idle>) {
                status["phase"] = "idle";
            } else if constexpr (std::is_same_v<P, Checking>) {
                status["phase"] = "checking";
            } else if constexpr (std::is_same_v<P, UpToDate>) {
                status["phase"] = "upToDate";
            } else if constexpr (std::is_same_v<P, Downloading>) {
                status["phase"] = "downloading";
                status["version"] = p.version;
                status["downloaded"] = p.downloaded;
                // An unknown total is sent as null, not left out, so the key is there throughout
                // this phase; the notes below work the same way.
                status["total"] = p.total ? json(*p.total) : json(nullptr);
            } else if constexpr (std::is_same_v<P, Ready>) {
                status["phase"] = "ready";
                status["version"] = p.version;
                status["notes"] = p.notes ? json(*p.notes) : json(nullptr);
            } else {
                // Takes whatever is not named above, so a phase type added later needs a branch of
                // its own or a message member to compile.
                status["phase"] = "error";
                status["message"] = p.message;
            }
        },
        phase);
    return status;
}

// Returns a copy made under the lock; the phase may have moved on by the time the caller looks at
// it.
UpdatePhase current_update_phase(UpdaterSlot& slot) {
    std::lock_guard l(slot.phase_mutex);
    return slot.current_phase;
}

// The lock covers only the assignment and is released before the event goes out, so a listener may
// read the phase.
void set_update_phase(App& app, const UpdatePhase& phase) {
    {
        std::lock_guard l(app.updater.phase_mutex);
        app.updater.current_phase = phase;
    }
    // Built from the new phase itself, not read back, so the event says what was set.
    app.events.emit(kUpdaterStatusEvent, update_status_json(app.config, phase));
}

// Only the log line goes through message_for_log; the phase carries the message unchanged.
void fail_update(App& app, std::string_view operation, const std::string& message) {
    app.log.warn(updater_log(), fmt::format("update {} failed: {}", operation, message_for_log(message)));
    set_update_phase(app, Error{message});
}

UpdatePhase downloading_phase(std::string version, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    return Downloading{std::move(version), downloaded, total};
}

UpdaterSettings updater_settings(const AppConfiguration& config) {
    UpdaterSettings settings;
    settings.endpoints = update_endpoints(config);
    settings.public_key = update_public_key(config);
    settings.current_version = config.version;
    // Any difference counts: a program at 1.2.0 takes a manifest naming 1.1.0 as an update.
    settings.is_update = version_differs;
    return settings;
}

void start_update_check(App& app) {
    // Exchange sets the flag and reads its old value in one step, so of two simultaneous requests
    // only one spawns a task. The flag is already set while that task waits to start.
    if (app.updater.check_running.exchange(true)) return;
    // The task holds a reference, so the app has to outlive it.
    app.tasks.spawn([&app] { run_update_check(app); });
}

// Expects start_update_check to have set the flag. Called directly, it could overlap another check
// and clear that one's flag.
void run_update_check(App& app) {
    // Cleared on every way out, so the next request can start a new check.
    struct ClearRunning {
        std::atomic<bool>& flag;
        ~ClearRunning() { flag = false; }
    } clear{app.updater.check_running};

    // Leaves the phase as it was and sends no event.
    if (!updater_configured(app.config)) return;
    // A verified update waits for its install: no check, no download, no event.
    if (std::holds_alternative<Ready>(current_update_phase(app.updater))) return;
    set_update_phase(app, Checking{});

    auto checker = app.update_component->checker(updater_settings(app.config));
    if (!checker) {
        fail_update(app, "check", AppError(err::Updater{checker.error()}).message());
        return;
    }
    auto found = (*checker)->check();
    if (!found) {
        fail_update(app, "check", found.error());
        return;
    }
    if (!*found) {
        set_update_phase(app, UpToDate{});
        return;
    }
    // Points into `found`, which lives until the download and its callback are done.
    const UpdateRelease& release = **found;
    app.log.info(updater_log(), fmt::format("update {} found; downloading in the background", release.version));
    set_update_phase(app, downloading_phase(release.version, 0, std::nullopt));

    Clock& clock = *app.platform.clock;
    // The zero-byte phase has just been sent, so the first interval counts from here.
    auto last_event = clock.now();
    std::uint64_t downloaded = 0;
    auto bytes = (*checker)->download(release, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        downloaded += length;
        auto now = clock.now();
        // Chunks inside the interval only add to the sum. Were it 100 ms, chunks at 40 and 80 ms
        // would send nothing and one at 120 ms would report all three. The last chunks may go
        // unreported, as the next phase follows anyway.
        if (now - last_event < kUpdateProgressInterval) return;
        last_event = now;
        set_update_phase(app, downloading_phase(release.version, downloaded, total));
    });
    if (!bytes) {
        fail_update(app, "download", bytes.error());
        return;
    }
    app.log.info(updater_log(),
                 fmt::format("update {} downloaded and verified ({} bytes)", release.version, bytes->size()));
    {
        // Has to come before the Ready phase below: whoever reacts to that event by installing
        // must find the bytes here.
        std::lock_guard l(app.updater.ready_mutex);
        app.updater.ready_update = ReadyUpdate{release.version, std::move(*bytes)};
    }
    set_update_phase(app, Ready{release.version, release.notes});
}

// A wait that returns true ends the loop. The check runs in its own task, so the interval counts
// from its start, and a round that comes while one is still running does nothing.
void update_loop(App& app, const CancelToken& stop) {
    Clock& clock = *app.platform.clock;
    if (clock.wait(kFirstUpdateCheckDelay, stop)) return;
    while (true) {
        start_update_check(app);
        if (clock.wait(kUpdateCheckInterval, stop)) return;
    }
}

void start_update_loop(App& app, CancelToken stop) {
    app.tasks.spawn([&app, stop = std::move(stop)] { update_loop(app, stop); });
}

Status install_update(App& app) {
    // Tested before the update is taken, so a Busy answer leaves it in place for another try.
    auto running = running_operation_keys(*app.state);
    if (!running.empty()) return fail(err::Busy{describe_operation(running.front())});
    std::optional<ReadyUpdate> update;
    {
        std::lock_guard l(app.updater.ready_mutex);
        // Taking and emptying under one lock means a second caller finds nothing to install. The
        // lock is released before the install begins.
        update = std::exchange(app.updater.ready_update, std::nullopt);
    }
    if (!update) return fail(err::Updater{"no update is ready to install"});
    app.log.info(updater_log(), fmt::format("installing update {}", update->version));
    auto installed = app.update_component->install(*update);
    if (installed) return {};
    // The taken update is dropped with `update`: a new check downloads it again.
    fail_update(app, "install", installed.error());
    // The phase has by now gone from Ready to Error, without which the next check would stop at
    // its Ready test.
    return fail(err::Updater{installed.error()});
}

}  // namespace orvex
