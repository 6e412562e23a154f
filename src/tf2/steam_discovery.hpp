#pragma once
// Finds Steam installations, their libraries and the folders that may hold TF2.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "tf2/keyvalues.hpp"

namespace orvex {

struct SteamLibrary {
    std::filesystem::path path;
    bool hasTf2 = false;
};

struct SteamScan {
    std::vector<std::filesystem::path> roots;
    std::vector<SteamLibrary> libraries;
    std::vector<std::filesystem::path> candidates;
};

// Never fails: a source that cannot be read contributes nothing.
SteamScan scan_steam(const EnvLookup& env);

std::string path_compare_key(const std::filesystem::path& p);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
std::optional<SteamLibrary> read_library_entry(const VdfValue& child);

// A whole regular file as UTF-8 text, or nothing when it is missing, not a
// regular file, larger than `max_bytes` or not valid UTF-8. Folders the player
// picks may hold FIFOs or huge files; neither may hang or exhaust a worker.
std::optional<std::string> read_small_text(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace orvex
