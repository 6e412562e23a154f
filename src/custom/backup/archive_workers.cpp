/*
 * Clamps the usable processor count to the range one to eight.
 */
#include "custom/backup/archive_workers.hpp"

#include <algorithm>

#include "core/cpu_count.hpp"

namespace orvex {

std::size_t archive_worker_count() { return std::clamp<std::size_t>(usable_cpu_count(), 1, 8); }

}  // namespace orvex
