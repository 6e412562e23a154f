#pragma once
// The browser sign-in in progress: what the callback link must match.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace orvex {

struct PendingSignIn {
    std::string state;     // 32 lower-case hex digits
    std::string verifier;  // PKCE verifier, 43 base64url characters
    std::string origin;    // the site origin the code is exchanged at
    std::chrono::steady_clock::time_point started;
};

// At most one sign-in is pending; a new one replaces it, a matching link takes it out.
struct PendingSignInSlot {
    std::mutex mutex;
    std::optional<PendingSignIn> value;
};

}  // namespace orvex
