/*
 * Turns the service's account and notification replies into checked structs, and those structs
 * into JSON with a fixed set of keys. get_account and get_notifications first check for a session
 * of the current site, then hand a decode function to get_json; a decode that meets a bad field
 * answers nothing, so no half-filled value gets out. get_account also compares the session its
 * request carried with the shared one in app.state, and clears the shared one only when the two
 * are equal.
 */
#include "account/account.hpp"

#include "account/session.hpp"
#include "app/app.hpp"
#include "app/requests.hpp"

namespace orvex {
namespace {

// The reads run to the end and their failures gather in the reader, so the one ok() check before
// the return covers them; message, category and read have a default to fall back on.
std::optional<Notification> decode_notification(ObjectReader r) {
    Notification n;
    n.id = r.string("id");
    n.title = r.string("title");
    n.message = r.string_or("message", "");
    n.category = r.string_or("category", "");
    n.createdAt = r.string("createdAt");
    n.read = r.boolean_or("read", false);
    if (!r.ok()) return std::nullopt;
    return n;
}

ordered_json nullable(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

}  // namespace

std::optional<Account> decode_account(const ServiceJson& doc) {
    ObjectReader r(doc, doc.value, "");
    Account a;
    if (const ordered_json* user = r.required("user")) {
        ObjectReader u = r.child(*user, "user");
        a.user.id = u.string("id");
        a.user.name = u.string("name");
        a.user.image = u.nullable_string("image");
        a.user.role = u.string("role");
        a.user.steamId = u.nullable_string("steamId");
        if (!u.ok()) return std::nullopt;
    }
    if (const ordered_json* balances = r.member("balances")) {
        if (!balances->is_object()) return std::nullopt;
        // A currency named twice keeps its last value, as the parse already did.
        for (const auto& [currency, value] : balances->items()) {
            // One value that is not a number rejects the whole account, not just that currency. An
            // absent balances member leaves the map empty.
            if (!value.is_number()) return std::nullopt;
            a.balances[currency] = value.get<double>();
        }
    }
    a.unreadNotifications = r.u64_or("unreadNotifications", 0);
    a.plus = r.boolean_or("plus", false);
    if (const ordered_json* level = r.member("level")) a.level = with_sorted_keys(*level);
    if (!r.ok()) return std::nullopt;
    return a;
}

ordered_json account_to_json(const Account& a) {
    ordered_json user = ordered_json::object();
    user["id"] = a.user.id;
    user["name"] = a.user.name;
    user["image"] = nullable(a.user.image);
    user["role"] = a.user.role;
    user["steamId"] = nullable(a.user.steamId);
    ordered_json balances = ordered_json::object();
    for (const auto& [currency, value] : a.balances) balances[currency] = value;
    ordered_json j = ordered_json::object();
    j["user"] = std::move(user);
    j["balances"] = std::move(balances);
    j["unreadNotifications"] = a.unreadNotifications;
    j["plus"] = a.plus;
    j["level"] = a.level;
    return j;
}

std::optional<std::vector<Notification>> decode_notification_page(const ServiceJson& doc) {
    ObjectReader r(doc, doc.value, "");
    const ordered_json* items = r.required("items");
    // ok() has to come first: without an items member the pointer cannot be followed, and the test
    // on the right follows it.
    if (!r.ok() || !items->is_array()) return std::nullopt;
    std::vector<Notification> out;
    const std::string items_pointer = member_pointer("", "items");
    for (std::size_t i = 0; i < items->size(); ++i) {
        // The reader gets the entry's own path, the items pointer followed by /0, /1 and so on.
        // One bad entry rejects the page.
        auto n = decode_notification(ObjectReader(doc, (*items)[i], items_pointer + "/" + std::to_string(i)));
        if (!n) return std::nullopt;
        out.push_back(std::move(*n));
    }
    return out;
}

ordered_json notifications_to_json(const std::vector<Notification>& items) {
    ordered_json out = ordered_json::array();
    for (const auto& n : items) {
        ordered_json j = ordered_json::object();
        j["id"] = n.id;
        j["title"] = n.title;
        j["message"] = n.message;
        j["category"] = n.category;
        j["createdAt"] = n.createdAt;
        j["read"] = n.read;
        out.push_back(std::move(j));
    }
    return out;
}

Result<std::optional<Account>> get_account(App& app) {
    if (!has_session_for_site(app)) return std::optional<Account>();
    std::optional<Session> carried;
    // carried receives the session the request went out with, which may no longer be the current
    // one when the reply comes.
    auto account = get_json<Account>(app, "/core/me", &decode_account, &carried);
    if (account) return std::optional<Account>(std::move(*account));
    const auto* api = account.error().as<err::Api>();
    // Any failure other than a 401 from the service is passed on and leaves the session alone.
    if (!api || api->status != 401) return fail(account.error());

    // Only the session this request carried has expired: one that a browser
    // sign-in put in place meanwhile stays, in memory and in the store.
    bool ended = false;
    {
        auto session = app.state->session.write();
        if (*session == carried) {
            session->reset();
            ended = true;
        }
    }
    // Done after the block, so the session lock is not held while the log and the credential store
    // are called.
    if (ended) note_session_secrets(app, std::nullopt);
    if (ended) ORVEX_TRY(delete_stored_session(app));
    return std::optional<Account>();
}

Result<std::vector<Notification>> get_notifications(App& app) {
    if (!has_session_for_site(app)) return fail(err::NotSignedIn{});
    return get_json<std::vector<Notification>>(app, "/core/notifications?limit=10&unread=1", &decode_notification_page);
}

}  // namespace orvex
