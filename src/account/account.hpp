#pragma once
// The signed-in player's account and unread notifications, read from the
// service and handed to the page in a fixed shape.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "service/service_json.hpp"

namespace orvex {

class App;

struct AccountUser {
    std::string id;
    std::string name;
    std::optional<std::string> image;
    std::string role;
    std::optional<std::string> steamId;
};

struct Account {
    AccountUser user;
    std::map<std::string, double> balances;  // ordered by the bytes of the currency name
    std::uint64_t unreadNotifications = 0;
    bool plus = false;
    ordered_json level;  // passed through, object members sorted by key
};

struct Notification {
    std::string id;
    std::string title;
    std::string message;
    std::string category;
    std::string createdAt;
    bool read = false;
};

std::optional<Account> decode_account(const ServiceJson& doc);
ordered_json account_to_json(const Account& account);

// The "items" of a notification page.
std::optional<std::vector<Notification>> decode_notification_page(const ServiceJson& doc);
ordered_json notifications_to_json(const std::vector<Notification>& items);

// Nothing when nobody is signed in for this site. A 401 ends the session it
// was asked with (memory and store) and also answers nothing.
Result<std::optional<Account>> get_account(App& app);
// NOT_SIGNED_IN without a session for this site.
Result<std::vector<Notification>> get_notifications(App& app);

}  // namespace orvex
