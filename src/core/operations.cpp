/*
 * Admits a long operation only when no running one conflicts with it. begin_operation checks and
 * registers the key under one lock and hands back a guard, whose destructor takes the key out
 * again. A cancel only signals the token: the key stays registered until the guard goes.
 */
#include "core/operations.hpp"


namespace orvex {

namespace {
bool is_pack_or_entry_key(std::string_view k) { return k.starts_with("content:") || k.starts_with("custom:"); }
}  // namespace

std::string content_operation_key(std::string_view pack_key) { return "content:" + std::string(pack_key); }

bool operation_keys_conflict(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Different keys clash only when one is the backup: "content:a" and "content:b" run together,
    // but "custom:backup" excludes both and is excluded by either.
    return (a == "custom:backup" && is_pack_or_entry_key(b)) || (b == "custom:backup" && is_pack_or_entry_key(a));
}

std::string describe_operation(std::string_view key) {
    if (key == "custom:backup") return "a backup or restore";
    if (key.starts_with("content:")) return "an operation on the " + std::string(key.substr(8)) + " pack";
    if (key.starts_with("custom:entry:")) return "a change to " + std::string(key.substr(13));
    return std::string(key);
}

Result<OperationGuard> begin_operation(OperationRegistry& reg, std::string key) {
    CancelToken token;
    {
        std::lock_guard l(reg.mutex);
        // Scans the map instead of looking the key up, since a conflicting key need not be equal.
        // Checking and inserting under the same lock stops two callers from both passing.
        for (const auto& [running, _] : reg.running)
            if (operation_keys_conflict(running, key)) return fail(err::Busy{describe_operation(running)});
        reg.running.emplace(key, token);
    }
    return OperationGuard(std::move(key), reg, std::move(token));
}

void end_operation(OperationRegistry& reg, const std::string& key) {
    std::lock_guard l(reg.mutex);
    reg.running.erase(key);
}

OperationGuard::~OperationGuard() {
    // A moved-from guard has a null registry, so the key is erased once.
    if (registry_) end_operation(*registry_, key_);
}

std::vector<std::string> running_operation_keys(OperationRegistry& reg) {
    std::lock_guard l(reg.mutex);
    std::vector<std::string> keys;
    keys.reserve(reg.running.size());
    for (const auto& [k, _] : reg.running) keys.push_back(k);
    return keys;
}

bool cancel_content_operation(OperationRegistry& reg, std::string_view key) {
    std::optional<CancelToken> token;
    {
        std::lock_guard l(reg.mutex);
        auto it = reg.running.find(content_operation_key(key));
        if (it == reg.running.end()) return false;
        token = it->second;
    }
    token->cancel();  // outside the lock, so the cancelled operation's wake-up never runs under it
    return true;
}

}  // namespace orvex
