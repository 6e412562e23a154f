#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build metadata)
// as the update manifest and the running program state them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers after "-"
    std::vector<std::string> build;  // after "+"

    bool operator==(const SemVer&) const = default;
};

// Numbers without leading zeros, identifiers of [0-9A-Za-z-]; the text says what is wrong.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// True when the release differs from the running version in any of the five
// parts, build metadata included: the manifest alone decides which version
// players get, an older one included.
bool version_differs(const SemVer& running, const SemVer& release);

}  // namespace orvex
