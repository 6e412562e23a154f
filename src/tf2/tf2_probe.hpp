#pragma once
// Decides whether a folder is a TF2 installation and which one to use.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/environment.hpp"
#include "tf2/steam_discovery.hpp"
#include "tf2/tf2_install.hpp"

namespace orvex {

Result<Tf2Install> probe_tf2_dir(const std::filesystem::path& path, const std::string& source);
Result<Tf2Install> probe_manual_path(std::filesystem::path path);
// A configured path is probed with no fallback; otherwise the first Steam candidate that passes.
Result<Tf2Install> detect_install(const std::optional<std::string>& configured, const EnvLookup& env);

struct GameDetection {
    SteamScan scan;
    std::optional<Tf2Install> install;
    std::optional<std::string> error;
};
GameDetection detect_game_blocking(const std::optional<std::string>& configured, const EnvLookup& env);
// {"steamRoots","libraries","candidates","install","error","platform"}.
nlohmann::ordered_json game_detection_to_json(const GameDetection& detection);

}  // namespace orvex
