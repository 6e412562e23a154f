#pragma once
// Browser sign-in: an authorization-code exchange with PKCE (S256). The page
// opens in the system browser; the service sends the player back through the
// deep link "orvex-desktop://auth", which must match the pending sign-in.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "service/pending_sign_in.hpp"

namespace orvex {

class App;

std::string base64url_no_padding(std::span<const unsigned char> bytes);
// base64url(SHA-256(verifier)), without padding.
std::string pkce_challenge(std::string_view verifier);

// The sign-in page: the URL formed from the siteUrl setting and
// "/auth/steam/sign-in", with callbackURL, codeChallenge and codeChallengeMethod.
std::string sign_in_page_url(std::string_view site_setting, std::string_view state, std::string_view challenge);

// Records a new pending sign-in and opens the sign-in page in the browser.
Status start_sign_in(App& app);

// What a sign-in link asks for, once its scheme, host and state passed the checks.
struct SignInLink {
    std::string state;
    std::optional<std::string> code;   // set when the outcome is a code
    std::optional<std::string> error;  // otherwise the "auth://error" code
};
// Nothing for a link that is not a sign-in callback with a well-formed state.
std::optional<SignInLink> parse_sign_in_link(std::string_view url);

// The session cookie from the exchange reply's set-cookie values:
// ".session_token" and ".session_data" pairs, the first of each name, joined by
// "; ". INVALID "sign-in returned no session" without a session token.
Result<std::string> harvest_session_cookie(const std::vector<std::string>& set_cookie_values);

// Trades the code and the verifier for the session at the pending sign-in's origin.
void exchange_sign_in_code(App& app, PendingSignIn pending, std::string code);

void emit_auth_error(App& app, std::string_view code);

}  // namespace orvex
