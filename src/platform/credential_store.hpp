#pragma once
// A per-user secure store of small secrets, addressed by service and user name.
// The desktop keeps its session here; nothing is ever written to a plain file.

#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace orvex {

struct CredentialKey {
    std::string service;
    std::string user;
};

// Every failure is KEYRING with a text that tells the player what is wrong.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored text, or nothing when no entry exists.
    virtual Result<std::optional<std::string>> load(const CredentialKey& key) = 0;
    // Creates the entry or replaces its secret.
    virtual Status store(const CredentialKey& key, const std::string& secret) = 0;
    // An entry that does not exist counts as removed.
    virtual Status remove(const CredentialKey& key) = 0;
};

// The Secret Service of the session bus (GNOME Keyring, KWallet and the like).
// A locked collection is reported instead of raising an unlock prompt, which
// would hang a task with nobody to answer it.
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace orvex
