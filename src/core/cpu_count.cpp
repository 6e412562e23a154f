/*
 * Counts the processors in the calling thread's affinity mask, falling back to the hardware count,
 * then to 1 if that is unknown.
 */
#include "core/cpu_count.hpp"

#include <thread>

#include <sched.h>

namespace orvex {

std::size_t usable_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

}  // namespace orvex
