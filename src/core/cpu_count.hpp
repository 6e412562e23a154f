#pragma once
// How many processors this process may run on.

#include <cstddef>

namespace orvex {

// The processors in this process's affinity mask (a `taskset` or a container's
// share, not the machine's count); at least 1.
std::size_t usable_cpu_count();

}  // namespace orvex
