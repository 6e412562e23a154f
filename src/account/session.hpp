#pragma once
// The stored session: its copy in the credential store, the check that it
// belongs to the current site, the start-up restore and sign-out.

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/credential_store.hpp"
#include "service/session_record.hpp"

namespace orvex {

class App;

// The credential-store entry of the session.
CredentialKey session_entry();

// Credential-store work; each runs as blocking work and fails with KEYRING (or TASK).
Status store_session(App& app, const std::string& session_json);
Result<std::optional<std::string>> load_stored_session(App& app);
Status delete_stored_session(App& app);

// Hands the session's cookie and its values to the log, which hides them wherever
// they appear while the session is in use; nothing (signed out) lets them go.
void note_session_secrets(App& app, const std::optional<Session>& session);

// True when a session is present and bound to the current site origin.
bool has_session_for_site(App& app);

void emit_auth_changed(App& app, bool signed_in);

// Reads the stored session into memory unless a session is already there (a
// sign-in that finished first wins). Never fails: problems are logged.
void restore_session(App& app);

// The start-up sequence, run where it is called: restore, "auth://changed", then the launch links.
void run_startup(App& app, const std::vector<std::string>& launch_links);

// Signs out at the service (when the session belongs to this site), then
// locally; KEYRING or TASK when the stored copy cannot be deleted.
Status sign_out(App& app);

}  // namespace orvex
