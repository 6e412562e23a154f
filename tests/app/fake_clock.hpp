#pragma once
// A clock whose time moves only when the test says so, and whose waits block
// until the test releases them, so a loop's schedule is checked step by step.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.hpp"

namespace orvex::test {

class FakeClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard l(m_);
        return start_ + offset_;
    }

    void advance(std::chrono::milliseconds d) {
        std::lock_guard l(m_);
        offset_ += d;
    }

    bool wait(std::chrono::milliseconds d, const CancelToken& stop) override {
        // Made before the lock: it runs at once, taking the lock, when `stop` was already cancelled.
        std::stop_callback wake(stop.stop_token(), [this] {
            std::lock_guard g(m_);
            cv_.notify_all();
        });
        std::unique_lock l(m_);
        waits_.push_back(d);
        ++pending_;
        cv_.notify_all();
        cv_.wait(l, [&] { return releases_ > 0 || stop.is_cancelled(); });
        --pending_;
        if (releases_ > 0 && !stop.is_cancelled()) {
            --releases_;
            offset_ += d;
            return false;
        }
        return true;
    }

    // Lets one waiting wait end as if its time had passed.
    void release_one() {
        std::lock_guard l(m_);
        ++releases_;
        cv_.notify_all();
    }

    // The lengths of the waits begun so far, once the `count`-th has begun and waits;
    // nothing after `timeout`.
    std::optional<std::vector<std::chrono::milliseconds>> waits_once_begun(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, timeout, [&] { return waits_.size() >= count && pending_ > 0; })) return std::nullopt;
        return waits_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::milliseconds offset_{0};
    std::vector<std::chrono::milliseconds> waits_;
    std::size_t pending_ = 0;
    std::size_t releases_ = 0;
};

}  // namespace orvex::test
