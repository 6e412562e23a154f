#pragma once
// The process's shared state; every command that needs shared data reaches it here.

#include <filesystem>

#include "core/operations.hpp"
#include "core/settings.hpp"
#include "core/sync.hpp"

namespace orvex {

struct AppState {
    std::filesystem::path settings_path;
    RwLocked<Settings> settings;
    OperationRegistry operations;

    AppState(std::filesystem::path path, Settings loaded)
        : settings_path(std::move(path)), settings(std::move(loaded)) {}
};

// A full copy of the settings, taken under the reader lock.
inline Settings read_settings(const AppState& state) { return state.settings.snapshot(); }

}  // namespace orvex
