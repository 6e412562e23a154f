#pragma once
// get_settings and update_settings.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvex {

struct AppState;
class CommandTable;

// The `patch` argument. Only tf2Path tells null (clear) from absent (keep).
struct SettingsPatch {
    enum class PathChange { Keep, Clear, Set };
    PathChange tf2PathChange = PathChange::Keep;
    std::string tf2Path;
    std::optional<std::string> launchOptions;
    std::optional<std::uint8_t> concurrency;
    std::optional<bool> autoUpdateContent;
    std::optional<bool> closeToTray;
};

// The patch, or the reason it is invalid (a key of the wrong type).
std::expected<SettingsPatch, std::string> read_settings_patch(const nlohmann::ordered_json& patch);

nlohmann::ordered_json get_settings(const AppState& state);
Result<nlohmann::ordered_json> update_settings(AppState& state, const SettingsPatch& patch);

void register_settings_commands(CommandTable& table);

}  // namespace orvex
