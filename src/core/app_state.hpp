#pragma once
// The process's shared state; every command that needs shared data reaches it here.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/operations.hpp"
#include "core/settings.hpp"
#include "core/sync.hpp"
#include "service/http_client.hpp"
#include "service/pending_sign_in.hpp"
#include "service/session_record.hpp"

namespace orvex {

struct AppState {
    std::filesystem::path settings_path;
    // Built once at start and shared by every task; they keep their connections open.
    std::shared_ptr<const HttpClient> api_client;
    std::shared_ptr<const HttpClient> download_client;
    RwLocked<Settings> settings;
    RwLocked<std::optional<Session>> session;
    PendingSignInSlot pending_sign_in;
    OperationRegistry operations;
    // How many servers the last successful list_servers returned (logged only when it changes).
    std::atomic<std::size_t> last_server_count{SIZE_MAX};

    AppState(std::filesystem::path path, Settings loaded)
        : settings_path(std::move(path)), settings(std::move(loaded)) {}
};

// A full copy of the settings, taken under the reader lock.
inline Settings read_settings(const AppState& state) { return state.settings.snapshot(); }

}  // namespace orvex
