// The worker pool: waits on sub-work and long-held jobs never keep other commands waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>

#include "app/app.hpp"
#include "support/settings_asker.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// A gate the held jobs wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return open_; });
    }
    void open() {
        std::lock_guard l(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

bool test_wait(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

using test::SettingsAsker;

TEST(TaskPoolTest, NestedWaitsOfEightInstallsLeaveCommandsAnswered) {
    test::TestCore core;
    TaskPool& pool = core.app().tasks;
    constexpr int kInstalls = 8, kFilesEach = 16;
    Gate downloads;
    SettingsAsker settings(core);
    // Whatever the outcome, the held jobs are let go before anything waits for them.
    struct OpenAtEnd {
        Gate& gate;
        ~OpenAtEnd() { gate.open(); }
    } open_at_end{downloads};
    std::atomic<int> started{0}, finished_installs{0};
    for (int install = 0; install < kInstalls; ++install) {
        // Each install waits on its own per-file jobs, spawned on the same pool.
        pool.spawn([&] {
            std::latch files(kFilesEach);
            for (int f = 0; f < kFilesEach; ++f)
                pool.spawn([&] {
                    ++started;
                    downloads.wait();
                    files.count_down();
                });
            files.wait();
            ++finished_installs;
        });
    }
    // Every file job runs at once, none queued behind the waiting installs.
    EXPECT_TRUE(test_wait([&] { return started == kInstalls * kFilesEach; }, 10s)) << started << " file jobs started";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(settings.answers_soon());
    std::atomic<bool> other_ran{false};
    pool.spawn([&] { other_ran = true; });
    EXPECT_TRUE(test_wait([&] { return other_ran.load(); }, 5s));
    EXPECT_EQ(finished_installs, 0);

    downloads.open();
    EXPECT_TRUE(test_wait([&] { return finished_installs == kInstalls; }, 10s));
    EXPECT_TRUE(settings.answers_soon());
}

}  // namespace
}  // namespace orvex
