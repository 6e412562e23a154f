#pragma once
// Finds Steam installations, their libraries and the folders that may hold TF2.

#include <filesystem>
#include <string>
#include <vector>

#include "game/keyvalues.hpp"
#include "platform/environment.hpp"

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

}  // namespace orvex
