#pragma once
// Cryptographically secure random bytes from the operating system.

#include <expected>
#include <memory>
#include <span>
#include <string>

namespace orvex {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills every byte of `out`, or gives the generator's error text.
    virtual std::expected<void, std::string> fill(std::span<unsigned char> out) = 0;
};

// The kernel's generator (getrandom), which blocks only until it is first seeded.
std::unique_ptr<RandomSource> make_system_random();

}  // namespace orvex
