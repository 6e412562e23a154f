#pragma once
// Checks that a piece of work stays within a bound of memory, or grows no faster
// than its input. The work runs in a child process under resource limits, so work
// that grows faster than it should fails the test as soon as it passes the bound,
// instead of holding the test run for hours or taking the machine's memory.

#include <chrono>
#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

namespace orvex::test {

// Under AddressSanitizer the memory and time measured here are mostly the sanitizer's
// own (shadow memory, a quarantine of freed blocks, unoptimised code), and a limit on
// address space stops the sanitizer itself. There the work runs once, unbounded, and
// only its result is checked; the bounds are checked by the plain build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kBoundsMeasured = false;
#else
inline constexpr bool kBoundsMeasured = true;
#endif

struct WorkBound {
    std::chrono::seconds cpu;   // processor time of the child: only a guard against a hang
    std::size_t extra_memory;   // address space beyond what the test process has already
};

// Runs `work` (true: its result was right) in a child held to `bound`.
::testing::AssertionResult runs_within(const WorkBound& bound, const std::function<bool()>& work);

// The work on an input of size n, made ready (untimed) by a call with n: it returns
// the work itself, true when its result was right.
using SizedWork = std::function<std::function<bool()>(std::size_t n)>;

// How many times larger the second input is than the first, and how many times the
// processor time of the first the second may take. Work linear in its input (or
// n log n) takes about 16 to 25 times as long (the larger input no longer fits the
// caches); work that grows with the square of its input, about 256 times. The limit
// sits a factor of three from both, room for the noise of a loaded machine.
inline constexpr std::size_t kGrowthFactor = 16;
inline constexpr double kLinearTimeRatioLimit = 80;

// Runs the work on inputs of `small` and kGrowthFactor * `small` in a child, and
// compares their processor times: a ratio of the two, never a fixed time, so a slow
// or loaded machine slows both alike. The least of a few runs of each counts. A
// larger run that takes twice the limit is stopped: quadratic work fails in seconds
// instead of being waited for.
::testing::AssertionResult grows_linearly(const SizedWork& work_of_size, std::size_t small,
                                          std::size_t extra_memory = std::size_t(1) << 30);

}  // namespace orvex::test
