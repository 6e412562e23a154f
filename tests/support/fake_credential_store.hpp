#pragma once
// An in-memory credential store for tests, with failures on request.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace orvex::test {

class FakeCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> load(const CredentialKey& key) override;
    Status store(const CredentialKey& key, const std::string& secret) override;
    Status remove(const CredentialKey& key) override;

    // Direct access for set-up and checks.
    std::optional<std::string> get(const CredentialKey& key) const;
    void put(const CredentialKey& key, std::string secret);

    // When set, the operation fails with KEYRING and this text.
    void fail_loads(std::optional<std::string> text);
    void fail_stores(std::optional<std::string> text);
    void fail_removes(std::optional<std::string> text);

private:
    mutable std::mutex m_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<std::string> load_failure_, store_failure_, remove_failure_;
};

}  // namespace orvex::test
