/*
 * Backs the clock with the steady clock, which changes to the system's date do not move, and
 * leaves waiting to the token.
 */
#include "platform/clock.hpp"

namespace orvex {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    bool wait(std::chrono::milliseconds d, const CancelToken& stop) override { return stop.wait_for(d); }
};

}  // namespace

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace orvex
