// The bounded fan-out: start order, the bound, the first failure stopping the
// stage, and cancel that joins every started item before the call returns.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/fan_out.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Items that report when they start and wait until the test lets each one go.
class Gates {
public:
    Status item(std::size_t index, const CancelToken& stage) {
        // Made before the lock: it runs at once, taking the lock, when the stage is already cancelled.
        std::stop_callback wake(stage.stop_token(), [this] {
            std::lock_guard g(m_);
            cv_.notify_all();
        });
        std::unique_lock l(m_);
        started_.push_back(index);
        ++running_;
        peak_ = std::max(peak_, running_);
        cv_.notify_all();
        cv_.wait(l, [&] { return released_.contains(index) || (honour_cancel_ && stage.is_cancelled()); });
        --running_;
        finished_.push_back(index);
        cv_.notify_all();
        if (auto it = failures_.find(index); it != failures_.end()) return fail(it->second);
        if (!released_.contains(index)) return fail(err::Cancelled{});
        return {};
    }

    void release(std::size_t index) {
        std::lock_guard l(m_);
        released_.insert(index);
        cv_.notify_all();
    }
    void fail_on_release(std::size_t index, AppError error) {
        std::lock_guard l(m_);
        failures_.insert_or_assign(index, std::move(error));
    }
    // Items woken by the stage token instead of a release.
    void honour_cancel() {
        std::lock_guard l(m_);
        honour_cancel_ = true;
    }
    bool wait_started(std::size_t count) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 10s, [&] { return started_.size() >= count; });
    }
    bool wait_finished(std::size_t count) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 10s, [&] { return finished_.size() >= count; });
    }
    std::vector<std::size_t> started() {
        std::lock_guard l(m_);
        return started_;
    }
    std::vector<std::size_t> finished() {
        std::lock_guard l(m_);
        return finished_;
    }
    std::size_t running() {
        std::lock_guard l(m_);
        return running_;
    }
    std::size_t peak() {
        std::lock_guard l(m_);
        return peak_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::size_t> started_;
    std::vector<std::size_t> finished_;
    std::set<std::size_t> released_;
    std::map<std::size_t, AppError> failures_;
    std::size_t running_ = 0;
    std::size_t peak_ = 0;
    bool honour_cancel_ = false;
};

std::future<Status> run_async(TaskPool& pool, std::size_t count, std::size_t limit, const CancelToken& operation,
                              Gates& gates, FanOutFinished on_finished = {}) {
    return std::async(std::launch::async, [&pool, count, limit, operation, &gates, on_finished] {
        return fan_out(
            pool, count, limit, operation,
            [&gates](std::size_t i, const CancelToken& stage) { return gates.item(i, stage); }, on_finished);
    });
}

TEST(FanOutTest, StartsInListOrderWithAtMostTheLimitRunning) {
    TaskPool pool;
    Gates gates;
    CancelToken operation;
    auto done = run_async(pool, 6, 3, operation, gates);

    ASSERT_TRUE(gates.wait_started(3));
    std::this_thread::sleep_for(20ms);  // room for a fourth start, which must not come
    // Items spawned together may reach their first line in any order.
    auto first = gates.started();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(gates.running(), 3u);

    // Whichever item finishes, the freed slot goes to the next in the list.
    std::size_t expected_starts = 3;
    for (std::size_t i : {2, 0, 1}) {
        gates.release(i);
        ASSERT_TRUE(gates.wait_started(++expected_starts));
        EXPECT_EQ(gates.started().back(), expected_starts - 1);
        EXPECT_LE(gates.running(), 3u);
    }
    for (std::size_t i : {3, 4, 5}) gates.release(i);

    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_EQ(gates.peak(), 3u);
    auto started = gates.started();
    EXPECT_EQ(std::vector<std::size_t>(started.begin() + 3, started.end()), (std::vector<std::size_t>{3, 4, 5}));
}

TEST(FanOutTest, LimitOneRunsTheItemsOneAfterAnotherAndZeroCountsAsOne) {
    for (std::size_t limit : {0u, 1u}) {
        SCOPED_TRACE(limit);
        TaskPool pool;
        std::mutex m;
        std::vector<std::size_t> order;
        std::vector<std::size_t> finished;
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        auto status = fan_out(
            pool, 5, limit, CancelToken{},
            [&](std::size_t i, const CancelToken&) -> Status {
                int now = ++running;
                peak = std::max(peak.load(), now);
                {
                    std::lock_guard l(m);
                    order.push_back(i);
                }
                std::this_thread::sleep_for(2ms);
                --running;
                return {};
            },
            [&](std::size_t i, const Status& s) {
                EXPECT_TRUE(s);
                finished.push_back(i);  // calls are serialised
            });
        EXPECT_TRUE(status);
        EXPECT_EQ(peak.load(), 1);
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(finished, order);
    }
}

TEST(FanOutTest, FirstFailureStopsNewStartsCancelsTheStageAndIsReturned) {
    TaskPool pool;
    Gates gates;
    gates.honour_cancel();
    CancelToken operation;
    std::mutex m;
    std::vector<std::pair<std::size_t, std::string>> outcomes;
    auto done = run_async(pool, 10, 3, operation, gates, [&](std::size_t i, const Status& s) {
        std::lock_guard l(m);
        outcomes.emplace_back(i, s ? "ok" : s.error().code());
    });
    ASSERT_TRUE(gates.wait_started(3));

    gates.fail_on_release(1, err::Http{"error reading response body: connection reset"});
    gates.release(1);

    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    Status result = done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "NETWORK") << "the first failure, not the cancels it caused";
    auto started = gates.started();
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2})) << "nothing starts after a failure";
    EXPECT_EQ(gates.finished().size(), 3u) << "every started item was joined";
    EXPECT_FALSE(operation.is_cancelled()) << "the stage token is the helper's own";
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], (std::pair<std::size_t, std::string>{1, "NETWORK"}));
    EXPECT_EQ(outcomes[1].second, "CANCELLED");
    EXPECT_EQ(outcomes[2].second, "CANCELLED");
}

TEST(FanOutTest, CancellingTheOperationJoinsEveryStartedItemBeforeReturning) {
    TaskPool pool;
    CancelToken operation;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::promise<void> three_started;
    std::atomic<bool> signalled{false};
    auto done = std::async(std::launch::async, [&] {
        return fan_out(pool, 8, 3, operation, [&](std::size_t i, const CancelToken& stage) -> Status {
            if (++started == 3 && !signalled.exchange(true)) three_started.set_value();
            stage.wait_for(30s);
            // One item is slow to wind down: the call must still wait for it.
            if (i == 0) std::this_thread::sleep_for(100ms);
            ++finished;
            return fail(err::Cancelled{});
        });
    });
    three_started.get_future().wait();
    operation.cancel();

    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    Status result = done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "CANCELLED");
    EXPECT_EQ(started.load(), 3);
    EXPECT_EQ(finished.load(), 3) << "no item outlives the call";
}

TEST(FanOutTest, EdgeCases) {
    TaskPool pool;
    std::atomic<int> calls{0};
    auto count_call = [&](std::size_t, const CancelToken&) -> Status {
        ++calls;
        return {};
    };

    EXPECT_TRUE(fan_out(pool, 0, 4, CancelToken{}, count_call)) << "nothing to run";

    CancelToken cancelled;
    cancelled.cancel();
    auto refused = fan_out(pool, 3, 4, cancelled, count_call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "CANCELLED");
    EXPECT_EQ(calls.load(), 0) << "an operation cancelled before the stage starts nothing";

    auto thrown = fan_out(pool, 3, 1, CancelToken{}, [&](std::size_t i, const CancelToken&) -> Status {
        ++calls;
        if (i == 1) throw std::runtime_error("boom");
        return {};
    });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().code(), "TASK");
    EXPECT_EQ(thrown.error().message(), "background task failed: boom");
    EXPECT_EQ(calls.load(), 2) << "the item after the one that threw never started";
}

}  // namespace
}  // namespace orvex
