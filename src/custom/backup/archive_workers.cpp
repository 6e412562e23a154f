#include "custom/backup/archive_workers.hpp"

#include <algorithm>

#include <sched.h>

namespace orvex {

std::size_t archive_worker_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<std::size_t>(std::clamp(cores, 1, 8));
}

}  // namespace orvex
