#pragma once
// Byte totals from outside (manifests, archives, folder scans) are summed without
// wrapping: a sum past the top stays at the top, which every size check then refuses.

#include <cstdint>
#include <limits>

namespace orvex {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    return a > top - b ? top : a + b;
}

}  // namespace orvex
