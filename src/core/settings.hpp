#pragma once
// The player's preferences and their file, settings.json.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvex {

class Logger;

struct FavoriteServer {
    std::string address;
    std::string name;
    bool operator==(const FavoriteServer&) const = default;
};

struct Settings {
    std::optional<std::string> tf2Path;
    std::string launchOptions;
    std::uint8_t concurrency = 4;
    bool autoUpdateContent = true;
    bool closeToTray = true;
    std::string siteUrl;
    std::vector<FavoriteServer> favorites;
    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// Reads settings text by the file's rules (no clamping or origin checks); the
// error is the reader's text with line and column.
std::expected<Settings, std::string> parse_settings(std::string_view text);
// The file form: two-space indentation, no line break after the closing brace.
Result<std::string> settings_file_text(const Settings& settings);
// The reply of get_settings and update_settings: the same keys, compact.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// A settings file larger than this is corrupt (a real one is a few hundred bytes).
inline constexpr std::uint64_t kMaxSettingsBytes = 1024 * 1024;

// Never fails: a missing, unreadable or corrupt file gives the defaults. Only a
// regular file is read, and only up to kMaxSettingsBytes.
Settings load_settings(const std::filesystem::path& path, Logger& log);
// Through a temporary sibling, flushed before and after the rename, so a crash
// leaves the old file or the new one, never an empty one. Writers in every process
// take turns on an exclusive lock of "settings.json.lock" beside the file.
Status save_settings(const std::filesystem::path& path, const Settings& settings);

std::uint8_t clamp_concurrency(std::uint64_t value);

}  // namespace orvex
