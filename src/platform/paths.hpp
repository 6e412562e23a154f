#pragma once
// The per-user folders of the application, from the XDG variables and HOME.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "platform/environment.hpp"

namespace orvex {

struct AppPaths {
    Result<std::filesystem::path> config_dir;  // $XDG_CONFIG_HOME/<identifier>
    Result<std::filesystem::path> data_dir;    // $XDG_DATA_HOME/<identifier>
    Result<std::filesystem::path> log_dir;     // the data folder, then "logs"
};

AppPaths resolve_app_paths(const EnvLookup& env, const std::string& identifier);

// An absolute XDG base folder, or HOME joined with its fallback.
Result<std::filesystem::path> xdg_base_dir(const EnvLookup& env, const char* variable, const char* home_fallback);

}  // namespace orvex
