#pragma once
// What the service tests share: a fake service with a core pointed at it.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fixtures/fake_service/fake_service.hpp"
#include "service/session_record.hpp"
#include "support/test_support.hpp"

namespace orvex::test {

// Polls `done` until it holds; false after `timeout` (a safety net, not a measurement).
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class RecordingShell final : public DesktopShell {
public:
    void focus_main_window() override { ++focused; }
    void favorites_changed(const std::vector<FavoriteServer>&) override {}
    std::atomic<int> focused{0};
};

// A random source that always fails.
class BrokenRandom final : public RandomSource {
public:
    std::expected<void, std::string> fill(std::span<unsigned char>) override {
        return std::unexpected(std::string("entropy pool unavailable"));
    }
};

// The fake service first, so it outlives the core's pooled connections.
struct ServiceCore {
    explicit ServiceCore(TestCoreOptions setup = {})
        : core([&] {
              if (!setup.site_url) setup.site_url = service.origin();
              setup.shell = shell;
              return std::move(setup);
          }()) {}

    void sign_in_as(const std::string& cookie) {
        *core.app().state->session.write() = Session{service.origin(), cookie};
    }
    std::optional<Session> session() { return *core.app().state->session.read(); }

    FakeService service;
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    TestCore core;
};

}  // namespace orvex::test
