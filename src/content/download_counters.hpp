#pragma once
// The byte and file counters one install's downloads share with its progress
// ticker. Lock-free: downloads only add, a failed attempt takes back exactly
// what it added, and the ticker only reads.

#include <atomic>
#include <cstdint>

namespace orvex {

struct DownloadCounters {
    // Bytes found in resumed ".part" files plus bytes received in this install.
    std::atomic<std::uint64_t> bytes_done{0};
    // The part of bytes_done that was already on disk (not transferred now).
    std::atomic<std::uint64_t> resumed_bytes{0};
    std::atomic<std::uint64_t> files_done{0};
};

inline void counter_add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) { counter.fetch_add(amount); }

// Subtracts, stopping at zero instead of wrapping.
inline void counter_take_back(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
    std::uint64_t current = counter.load();
    while (!counter.compare_exchange_weak(current, current > amount ? current - amount : 0)) {
    }
}

}  // namespace orvex
