/*
 * Keeps secrets in a map keyed by service and user, and lets a test make load, store or remove
 * fail with a chosen text. Such a text stays in force until it is set to nothing, and is looked at
 * before the map, so a failed store or remove leaves the entries unchanged. get and put ignore the
 * texts, and one mutex guards both texts and map.
 */
#include "support/fake_credential_store.hpp"

namespace orvex::test {

Result<std::optional<std::string>> FakeCredentialStore::load(const CredentialKey& key) {
    std::lock_guard l(m_);
    if (load_failure_) return fail(err::Keyring{*load_failure_});
    auto it = entries_.find({key.service, key.user});
    // A missing entry is a success that holds nothing, distinct from a failure.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status FakeCredentialStore::store(const CredentialKey& key, const std::string& secret) {
    std::lock_guard l(m_);
    if (store_failure_) return fail(err::Keyring{*store_failure_});
    entries_[{key.service, key.user}] = secret;
    return {};
}

Status FakeCredentialStore::remove(const CredentialKey& key) {
    std::lock_guard l(m_);
    if (remove_failure_) return fail(err::Keyring{*remove_failure_});
    // Removing an absent key also succeeds.
    entries_.erase({key.service, key.user});
    return {};
}

std::optional<std::string> FakeCredentialStore::get(const CredentialKey& key) const {
    std::lock_guard l(m_);
    auto it = entries_.find({key.service, key.user});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void FakeCredentialStore::put(const CredentialKey& key, std::string secret) {
    std::lock_guard l(m_);
    entries_[{key.service, key.user}] = std::move(secret);
}

void FakeCredentialStore::fail_loads(std::optional<std::string> text) {
    std::lock_guard l(m_);
    load_failure_ = std::move(text);
}

void FakeCredentialStore::fail_stores(std::optional<std::string> text) {
    std::lock_guard l(m_);
    store_failure_ = std::move(text);
}

void FakeCredentialStore::fail_removes(std::optional<std::string> text) {
    std::lock_guard l(m_);
    remove_failure_ = std::move(text);
}

}  // namespace orvex::test
