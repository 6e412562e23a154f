#pragma once
// Time as background loops see it: the current instant and a wait that a token
// cuts short. Tests replace it to run hours of schedule without waiting.

#include <chrono>
#include <memory>

#include "core/sync.hpp"

namespace orvex {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Waits for `d`, or less when `stop` is cancelled; true when cancelled.
    virtual bool wait(std::chrono::milliseconds d, const CancelToken& stop) = 0;
};

std::shared_ptr<Clock> make_system_clock();

}  // namespace orvex
