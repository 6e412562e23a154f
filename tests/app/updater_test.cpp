// Self-update's phases and events, with a scripted component and a fake clock:
// one check at a time, nothing while an update waits, the install's refusals,
// and the loop's schedule.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/updater.hpp"
#include "fake_clock.hpp"
#include "fake_update_component.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test::FakeClock;
using test::FakeUpdateComponent;

// Drives the updater through the core's commands while a fake component decides what a check,
// download or install yields and a fake clock decides when time passes. A check runs in the
// background: a test scripts the component, sends `check_for_update`, calls `settle`, and then
// compares the emitted status events, the status reply and the slot holding the ready update. The
// harness swaps both fakes into the app before any command is sent. The helpers after it build the
// expected status objects.
struct Harness {
    explicit Harness(bool configured = true) {
        test::TestCoreOptions options;
        // The padding around the key is intended: a key with surrounding whitespace must still
        // count as configured.
        if (configured) options.configure = [](AppConfiguration& c) { c.update_public_key = "  a test key\n"; };
        core = std::make_unique<test::TestCore>(std::move(options));
        core->app().update_component = component;
        // An aliasing pointer with no owner: the app uses the harness's clock but never deletes
        // it. The clock therefore has to outlive the core.
        core->app().platform.clock = std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &clock);
    }

    App& app() { return core->app(); }

    // Waits for the running check to end.
    void settle() {
        // Gives the background check at least five seconds in 1 ms steps. The steps use real time,
        // since the fake clock does not move by itself. A failed assertion here leaves only
        // `settle`, not the calling test.
        for (int i = 0; i < 5000 && app().updater.check_running; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(app().updater.check_running);
    }

    std::vector<json> statuses() const {
        std::vector<json> out;
        for (const auto& e : core->events().events())
            if (e.name == "updater://status") out.push_back(e.payload);
        return out;
    }

    // Returns the payload of failed replies too; tests that care about success use `core->call`
    // and look at `ok`.
    json call(const std::string& command) { return test::TestCore::payload(core->call(command)); }

    // Declared ahead of the component, which is built from it, and so destroyed after it.
    FakeClock clock;
    std::shared_ptr<FakeUpdateComponent> component = std::make_shared<FakeUpdateComponent>(clock);
    std::unique_ptr<test::TestCore> core;  // last: it goes first, waiting for its tasks
};

// Fields are appended after the two common ones, and `ordered_json` keeps that order, which the
// last test compares as text.
json status(json phase_fields) {
    json s = {{"configured", true}, {"currentVersion", "0.1.1"}};
    for (auto& [k, v] : phase_fields.items()) s[k] = v;
    return s;
}
// `total` is a `json` so that a caller can pass null for an unknown length.
json downloading(std::uint64_t done, json total) {
    return status({{"phase", "downloading"}, {"version", "0.1.2"}, {"downloaded", done}, {"total", total}});
}
const json kChecking = status({{"phase", "checking"}});

TEST(UpdaterTest, PhasesAndEventsOfOneCheck) {
    using Chunk = FakeUpdateComponent::Chunk;
    // Each chunk is a byte count and the delay before it. Counted from the event at 0 bytes, the
    // fourth chunk arrives at 300 ms, past the 250 ms limit, and reports 4000. The fifth comes 100
    // ms later and stays silent; the sixth is 300 ms after the last report and gives 6000. The
    // seventh adds no delay, so 7000 appears only in the log, and "ready" follows directly.
    const std::vector<Chunk> throttled = {{1000, 0ms},   {1000, 100ms}, {1000, 100ms}, {1000, 100ms},
                                          {1000, 100ms}, {1000, 200ms}, {1000, 0ms}};
    struct Case {
        const char* name;
        std::function<void(FakeUpdateComponent&)> script;
        std::vector<json> events;
        std::vector<std::string> log_parts;
        bool ready;
    };
    // In each case `checking` comes first and a final phase last. A found update first reports 0
    // bytes with a null total, even when the component knows the length. A setup failure carries
    // the "updater: " prefix in its message, while check and download failures are passed on as
    // they are.
    std::vector<Case> cases = {
        {"up to date", [](FakeUpdateComponent&) {}, {kChecking, status({{"phase", "upToDate"}})}, {}, false},
        {"found, progress at most every 250 ms",
         [&](FakeUpdateComponent& c) {
             c.check_result = std::optional(FakeUpdateComponent::release("0.1.2", "Faster installs"));
             c.chunks = throttled;
             c.total = 7000;
         },
         {kChecking, downloading(0, nullptr), downloading(4000, 7000), downloading(6000, 7000),
          status({{"phase", "ready"}, {"version", "0.1.2"}, {"notes", "Faster installs"}})},
         {"update 0.1.2 found; downloading in the background", "update 0.1.2 downloaded and verified (7000 bytes)"},
         true},
        {"found, length unknown, no notes",
         [&](FakeUpdateComponent& c) {
             c.check_result = std::optional(FakeUpdateComponent::release("0.1.2"));
             // The first chunk lands exactly on 250 ms and is reported, so the limit is inclusive.
             // The second comes 10 ms later and is not.
             c.chunks = {{500, 250ms}, {500, 10ms}};
         },
         {kChecking, downloading(0, nullptr), downloading(500, nullptr),
          status({{"phase", "ready"}, {"version", "0.1.2"}, {"notes", nullptr}})},
         {},
         true},
        {"download refused",
         [&](FakeUpdateComponent& c) {
             c.check_result = std::optional(FakeUpdateComponent::release("0.1.2"));
             // The 300 ms delay lets one progress event out before the failure, showing that an
             // error can follow visible progress.
             c.chunks = {{10, 300ms}};
             c.download_failure = "the update's signature is not valid: no";
         },
         {kChecking, downloading(0, nullptr), downloading(10, nullptr),
          status({{"phase", "error"}, {"message", "the update's signature is not valid: no"}})},
         {"[WARN] update download failed: the update's signature is not valid: no"},
         false},
        {"check fails",
         [&](FakeUpdateComponent& c) { c.check_result = std::unexpected(std::string("network error: refused")); },
         {kChecking, status({{"phase", "error"}, {"message", "network error: refused"}})},
         {"[WARN] update check failed: network error: refused"},
         false},
        {"component cannot be set up",
         [&](FakeUpdateComponent& c) { c.setup_failure = "the update key is not base64"; },
         {kChecking, status({{"phase", "error"}, {"message", "updater: the update key is not base64"}})},
         {"[WARN] update check failed: updater: the update key is not base64"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new core for each case, so no phase, event or ready update carries over.
        Harness h;
        c.script(*h.component);
        json reply = h.call("check_for_update");
        // Only these two fields are compared: how far the background check has come by the time of
        // the reply is not fixed.
        EXPECT_EQ(reply["configured"], true);
        EXPECT_EQ(reply["currentVersion"], "0.1.1");
        h.settle();
        EXPECT_EQ(h.statuses(), c.events);
        // The status command must agree with the last event, so a window opened late sees the same
        // state as one that listened.
        EXPECT_EQ(h.call("update_status"), c.events.back());
        auto log = h.core->log_lines();
        for (const auto& part : c.log_parts) {
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
                return l.find(part) != std::string::npos && l.find("[orvex_desktop_lib::updater]") != std::string::npos;
            })) << part;
        }
        // The slot is shared with background tasks and is read only under its mutex.
        std::lock_guard l(h.app().updater.ready_mutex);
        EXPECT_EQ(h.app().updater.ready_update.has_value(), c.ready);
        if (c.ready) {
            EXPECT_EQ(h.app().updater.ready_update->version, "0.1.2");
        }
    }
}

TEST(UpdaterTest, WithoutAKeyNothingHappens) {
    Harness h(/*configured=*/false);
    for (const char* command : {"check_for_update", "update_status"}) {
        EXPECT_EQ(h.call(command), json({{"configured", false}, {"currentVersion", "0.1.1"}, {"phase", "idle"}}));
    }
    // Would catch a check that had been started despite the idle reply.
    h.settle();
    EXPECT_TRUE(h.statuses().empty());
    // Zero setups show that the component was not even created, beyond there being no events.
    EXPECT_EQ(h.component->setups, 0);
}

TEST(UpdaterTest, TheComponentGetsTheCompiledInSettings) {
    AppConfiguration config = build_app_context();
    config.update_public_key = "\n  a test key \t";
    // The address is trimmed; the empty string and the number are dropped without an error.
    config.plugins["updater"]["endpoints"] = json::array({" https://a.test/latest.json ", "", 5});
    auto settings = updater_settings(config);
    EXPECT_EQ(settings.public_key, "a test key");
    EXPECT_EQ(settings.endpoints, (std::vector<std::string>{"https://a.test/latest.json"}));
    EXPECT_EQ(settings.current_version, "0.1.1");
    // Differing build metadata alone counts as an update, so the rule handed over is difference,
    // not precedence.
    EXPECT_TRUE(settings.is_update(*parse_semver("0.1.1"), *parse_semver("0.1.1+b")));
}

TEST(UpdaterTest, TwoRequestsStartOneCheck) {
    Harness h;
    // `entered` tells the test that the check is inside the component; `release` keeps it there.
    // The second request thus surely meets a running check, with no reliance on timing.
    std::latch entered(1);
    std::latch release(1);
    h.component->on_check = [&] {
        entered.count_down();
        release.wait();
    };
    h.call("check_for_update");
    entered.wait();
    json second = h.call("check_for_update");
    EXPECT_EQ(second["phase"], "checking");  // a snapshot of the running check
    release.count_down();
    h.settle();
    EXPECT_EQ(h.component->setups, 1);
    // `checking` and `upToDate` from the one check; the second request added nothing.
    EXPECT_EQ(h.statuses().size(), 2u);

    // The hook must go before the next check: it would count `entered` down below zero, which a
    // latch does not allow.
    h.component->on_check = nullptr;
    h.call("check_for_update");
    h.settle();
    EXPECT_EQ(h.component->setups, 2) << "a finished check lets the next one start";
}

TEST(UpdaterTest, AReadyUpdateStopsFurtherChecksAndInstallsOnRequest) {
    Harness h;
    h.component->check_result = std::optional(FakeUpdateComponent::release("0.1.2", "Notes"));
    h.component->chunks = {{3, 0ms}};
    h.call("check_for_update");
    h.settle();
    // Taken once the update is ready, as the baseline for showing that another check emits
    // nothing.
    const auto events = h.statuses().size();
    const json ready = status({{"phase", "ready"}, {"version", "0.1.2"}, {"notes", "Notes"}});

    EXPECT_EQ(h.call("check_for_update"), ready);
    h.settle();
    EXPECT_EQ(h.statuses().size(), events) << "no event while an update waits";
    EXPECT_EQ(h.component->setups, 1);

    // A running file operation refuses the install and keeps the update.
    {
        // The guard holds the operation until the end of this block; the install after it succeeds
        // because the guard is gone by then.
        auto guard = begin_operation(*h.app().state, "content:demo");
        ASSERT_TRUE(guard);
        auto busy = h.core->call("install_update");
        EXPECT_FALSE(busy.ok);
        EXPECT_EQ(test::TestCore::payload(busy),
                  json({{"code", "BUSY"}, {"message", "an operation on the demo pack is already in progress"}}));
        // The refusal must come before the update is taken from its slot, otherwise this would no
        // longer say "ready".
        EXPECT_EQ(h.call("update_status"), ready);
        EXPECT_TRUE(h.component->installed().empty());
    }
    auto installed = h.core->call("install_update");
    EXPECT_TRUE(installed.ok) << installed.payload;  // the fake's restart returns; the real one never does
    ASSERT_EQ(h.component->installed().size(), 1u);
    EXPECT_EQ(h.component->installed()[0].version, "0.1.2");
    // The one scripted chunk has three bytes, and the installer receives exactly those from
    // memory.
    EXPECT_EQ(h.component->installed()[0].bytes, std::vector<std::uint8_t>(3, 0x42));
    auto log = h.core->log_lines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("installing update 0.1.2") != std::string::npos; }));

    // Taken out of the slot: a second install has nothing to install.
    auto again = h.core->call("install_update");
    EXPECT_EQ(test::TestCore::payload(again),
              json({{"code", "UPDATER"}, {"message", "updater: no update is ready to install"}}));
}

TEST(UpdaterTest, AFailedInstallDropsTheUpdateAndTheNextCheckDownloadsItAgain) {
    Harness h;
    // With nothing downloaded yet, the request fails in its reply alone; the phase does not change
    // and no event goes out.
    EXPECT_EQ(test::TestCore::payload(h.core->call("install_update")),
              json({{"code", "UPDATER"}, {"message", "updater: no update is ready to install"}}));
    EXPECT_TRUE(h.statuses().empty());

    h.component->check_result = std::optional(FakeUpdateComponent::release("0.1.2"));
    h.component->chunks = {{3, 0ms}};
    // Check and download still succeed; only the install step fails.
    h.component->install_failure = "cannot write the update beside /opt/orvex: Permission denied";
    h.call("check_for_update");
    h.settle();
    auto failed = h.core->call("install_update");
    EXPECT_EQ(test::TestCore::payload(failed),
              json({{"code", "UPDATER"}, {"message", "updater: cannot write the update beside /opt/orvex: Permission denied"}}));
    // The event carries the bare message, while the command's reply above puts "updater: " in
    // front of it.
    EXPECT_EQ(h.statuses().back(),
              status({{"phase", "error"}, {"message", "cannot write the update beside /opt/orvex: Permission denied"}}));
    {
        std::lock_guard l(h.app().updater.ready_mutex);
        EXPECT_FALSE(h.app().updater.ready_update);
    }
    h.call("check_for_update");
    h.settle();
    // The failed update was dropped, so the second check cannot reuse it and has to download
    // again.
    EXPECT_EQ(h.component->downloads, 2);
    EXPECT_EQ(h.statuses().back()["phase"], "ready");
}

TEST(UpdaterTest, TheLoopChecksTwentySecondsAfterStartThenEverySixHours) {
    Harness h;
    // A failed assertion returns from the test early. This is destroyed before the harness, so the
    // loop is cancelled before the core waits for its tasks; otherwise that wait could hang on a
    // clock nobody advances.
    struct StopAtExit {
        CancelToken token;
        ~StopAtExit() { token.cancel(); }
    } stop;
    start_update_loop(h.app(), stop.token);
    // Waits until the loop has begun its first sleep, so the checks below do not race with its
    // start.
    auto waits = h.clock.waits_once_begun(1);
    ASSERT_TRUE(waits);
    EXPECT_EQ(*waits, (std::vector<std::chrono::milliseconds>{20s}));
    EXPECT_TRUE(h.statuses().empty()) << "nothing before the first 20 s";

    // Ends the current sleep without real time passing.
    h.clock.release_one();
    waits = h.clock.waits_once_begun(2);
    ASSERT_TRUE(waits);
    EXPECT_EQ(*waits, (std::vector<std::chrono::milliseconds>{20s, 21'600s}));
    // The second sleep having begun shows that the loop moved on, but the check runs as its own
    // task and may still be busy.
    h.settle();
    ASSERT_FALSE(h.statuses().empty());
    EXPECT_EQ(h.statuses().front(), kChecking);
    EXPECT_EQ(h.component->setups, 1);

    h.clock.release_one();
    waits = h.clock.waits_once_begun(3);
    ASSERT_TRUE(waits);
    // 21,600 s is six hours; the wait after the second check is again the long one, so the 20 s
    // applies only at the start.
    EXPECT_EQ(waits->back(), 21'600s);
    h.settle();
    EXPECT_EQ(h.component->setups, 2);

    // Cancelling comes first, because `wait_idle` could not return while the loop still sleeps on
    // the fake clock.
    stop.token.cancel();
    h.app().tasks.wait_idle();
}

TEST(UpdaterTest, StatusJsonOfEveryPhase) {
    AppConfiguration config = build_app_context();
    // Any non-empty key makes `configured` true, which `status` assumes in each expected object.
    config.update_public_key = "k";
    using namespace update_phase;
    struct Case {
        UpdatePhase phase;
        json expected;
    };
    for (const auto& c : std::vector<Case>{
             {Idle{}, status({{"phase", "idle"}})},
             {Checking{}, status({{"phase", "checking"}})},
             {UpToDate{}, status({{"phase", "upToDate"}})},
             {downloading_phase("0.1.2", 5, 9), downloading(5, 9)},
             {Ready{"0.1.2", std::nullopt}, status({{"phase", "ready"}, {"version", "0.1.2"}, {"notes", nullptr}})},
             {Error{"boom"}, status({{"phase", "error"}, {"message", "boom"}})},
         }) {
        json j = update_status_json(config, c.phase);
        EXPECT_EQ(j, c.expected);
        // Compares the serialized text, so a field written in another place fails even if the
        // values match.
        EXPECT_EQ(j.dump(), c.expected.dump()) << "key order";
    }
}

}  // namespace
}  // namespace orvex
