#pragma once
// Checks that a piece of work stays within a bound of processor time and memory.
// The work runs in a child process under resource limits, so work that grows
// faster than it should fails the test as soon as it passes the bound, instead of
// holding the test run for hours or taking the machine's memory.

#include <chrono>
#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

namespace orvex::test {

struct WorkBound {
    std::chrono::seconds cpu;   // processor time of the child
    std::size_t extra_memory;   // address space beyond what the test process has already
};

// Runs `work` (true: its result was right) in a child held to `bound`.
::testing::AssertionResult runs_within(const WorkBound& bound, const std::function<bool()>& work);

}  // namespace orvex::test
