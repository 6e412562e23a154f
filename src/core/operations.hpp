#pragma once
// The registry of running long operations: one operation per pack, per entry name,
// and a backup or restore that excludes them all. Each carries a cancellation token.

#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/sync.hpp"

namespace orvex {

class OperationRegistry {
public:
    std::mutex mutex;
    std::unordered_map<std::string, CancelToken> running;
};

// Holds a registered key; dropping it ends the operation (it never cancels the token).
class OperationGuard {
public:
    OperationGuard(std::string key, OperationRegistry& registry, CancelToken token)
        : key_(std::move(key)), registry_(&registry), token_(std::move(token)) {}
    OperationGuard(OperationGuard&& other) noexcept
        : key_(std::move(other.key_)), registry_(std::exchange(other.registry_, nullptr)), token_(other.token_) {}
    OperationGuard& operator=(OperationGuard&&) = delete;
    OperationGuard(const OperationGuard&) = delete;
    ~OperationGuard();

    const std::string& key() const { return key_; }
    const CancelToken& token() const { return token_; }

private:
    std::string key_;
    OperationRegistry* registry_;
    CancelToken token_;
};

// "content:" + key: the key of an install, verify or uninstall of one pack, and of
// a change to that pack's folder through the custom folder.
std::string content_operation_key(std::string_view pack_key);

// BUSY "{description of the conflicting key} is already in progress" on a conflict.
Result<OperationGuard> begin_operation(OperationRegistry& registry, std::string key);
void end_operation(OperationRegistry& registry, const std::string& key);
std::string describe_operation(std::string_view key);
bool operation_keys_conflict(std::string_view a, std::string_view b);
std::vector<std::string> running_operation_keys(OperationRegistry& registry);
// Cancels the operation registered under content_operation_key(key); false when none is.
bool cancel_content_operation(OperationRegistry& registry, std::string_view key);

}  // namespace orvex
