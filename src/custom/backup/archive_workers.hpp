#pragma once
// How many worker threads a backup or restore uses for its processor-heavy part.

#include <cstddef>

namespace orvex {

// The cores this process may run on, at least one and at most eight.
std::size_t archive_worker_count();

}  // namespace orvex
