#pragma once
// How an update would run the installer, decided once at start.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace orvex {

// "quiet" when an uninstaller stands beside the executable and its folder lets us
// create and delete files; "passive" otherwise (every failure gives "passive").
std::string pick_update_install_mode(const std::filesystem::path& executable, long pid);
std::string pick_update_install_mode();

// Writes the mode into the updater entry of the plug-in map and returns the
// standard-error line that reports what happened.
std::string apply_update_install_mode(nlohmann::ordered_json& plugins, const std::string& mode);

}  // namespace orvex
