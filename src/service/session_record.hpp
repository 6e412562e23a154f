#pragma once
// The signed-in state: the service's session cookies, bound to the site origin
// they were issued for.

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

struct Session {
    std::string origin;  // as site_url gives it
    std::string cookie;  // one Cookie header value: "name=value; name=value"
    bool operator==(const Session&) const = default;
};

// {"origin":..,"cookie":..}, compact: the text kept in the credential store.
std::string session_to_json(const Session& session);

// The stored text read back: an object with both keys (others ignored, none
// repeated) or the array [origin, cookie]. Nothing when it is not that.
std::optional<Session> session_from_json(std::string_view text);

}  // namespace orvex
