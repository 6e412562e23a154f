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

// The registry's operations, reached through the shared state as commands hold it.
inline Result<OperationGuard> begin_operation(AppState& state, std::string key) {
    return begin_operation(state.operations, std::move(key));
}
inline void end_operation(AppState& state, const std::string& key) { end_operation(state.operations, key); }
inline std::vector<std::string> running_operation_keys(AppState& state) {
    return running_operation_keys(state.operations);
}
inline bool cancel_content_operation(AppState& state, std::string_view key) {
    return cancel_content_operation(state.operations, key);
}

}  // namespace orvex
