/*
 * Keeps three places in step: the session in app.state that requests use, its copy in the
 * credential store, which outlives the program, and the cookie values the log hides. run_startup
 * fills memory from the store and announces the outcome before it handles launch links; sign_out
 * empties all three. Memory is reached through the read and write guards of app.state->session,
 * the store through run_blocking.
 */
#include "account/session.hpp"

#include <exception>

#include <fmt/format.h>

#include "account/startup.hpp"
#include "app/app.hpp"
#include "app/requests.hpp"
#include "core/config.hpp"
#include "core/site_origin.hpp"
#include "core/tasks.hpp"
#include "service/error_replies.hpp"
#include "service/session_record.hpp"

namespace orvex {
namespace {

const std::string& auth_target() {
    static const std::string target = log_target("auth");
    return target;
}

}  // namespace

CredentialKey session_entry() { return {kIdentifier, "session"}; }

Status store_session(App& app, const std::string& session_json) {
    return run_blocking([&] { return app.platform.credentials->store(session_entry(), session_json); });
}

Result<std::optional<std::string>> load_stored_session(App& app) {
    return run_blocking([&] { return app.platform.credentials->load(session_entry()); });
}

Status delete_stored_session(App& app) {
    return run_blocking([&] { return app.platform.credentials->remove(session_entry()); });
}

void note_session_secrets(App& app, const std::optional<Session>& session) {
    if (!session) {
        app.log.forget_secrets("session");
        return;
    }
    // The whole cookie is hidden and so is each value alone, as a log line may quote just one.
    // "a=1; b=2" gives the entries "a=1; b=2", "1" and "2"; a part without "=" adds none.
    std::vector<std::string> values{session->cookie};
    std::string_view rest = session->cookie;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        if (auto eq = pair.find('='); eq != std::string_view::npos) values.emplace_back(pair.substr(eq + 1));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    app.log.remember_secrets("session", std::move(values));
}

bool has_session_for_site(App& app) {
    // Worked out from the setting at each call, so after a change of site the old session stays in
    // memory but no longer counts.
    std::string origin = site_url(app.state->settings.read()->siteUrl);
    auto session = app.state->session.read();
    return *session && (*session)->origin == origin;
}

void emit_auth_changed(App& app, bool signed_in) { app.events.emit("auth://changed", signed_in); }

void restore_session(App& app) {
    std::optional<Session> candidate;
    auto stored = load_stored_session(app);
    if (!stored) {
        app.log.warn(auth_target(), fmt::format("cannot read session from keyring: {}", message_for_log(stored.error())));
    } else if (*stored) {
        candidate = session_from_json(**stored);
        // The entry stays as it is: an older program may still read it.
        if (!candidate) app.log.info(auth_target(), "discarding a stored session without origin binding");
    }
    // The store was read before this lock was taken, so a slow keyring does not hold it. The lock
    // is kept until the log has been given the session that won.
    auto session = app.state->session.write();
    if (!*session) *session = std::move(candidate);
    note_session_secrets(app, *session);
}

void run_startup(App& app, const std::vector<std::string>& launch_links) {
    restore_session(app);
    bool present = app.state->session.read()->has_value();
    emit_auth_changed(app, present);
    if (!launch_links.empty()) handle_deep_links(app, launch_links);
}

void startup_task(App& app, std::vector<std::string> launch_links) {
    // The links are moved into the task, as the parameter is gone once this returns; app is held
    // by reference and has to outlive the task.
    app.tasks.spawn([&app, links = std::move(launch_links)] { run_startup(app, links); });
}

Status sign_out(App& app) {
    if (has_session_for_site(app)) {
        // Posted first, because the request needs the session that the next steps remove. A
        // failure is only logged, so signing out also works offline.
        if (auto posted = post_json(app, "/auth/sign-out", ordered_json::object()); !posted)
            app.log.warn(auth_target(), fmt::format("server sign-out failed: {}", message_for_log(posted.error())));
    }
    app.state->session.write()->reset();
    note_session_secrets(app, std::nullopt);
    ORVEX_TRY(delete_stored_session(app));
    emit_auth_changed(app, false);
    return {};
}

}  // namespace orvex
