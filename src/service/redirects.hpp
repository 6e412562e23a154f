#pragma once
// How one redirect step is decided and what the next request looks like.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/http_client.hpp"

namespace orvex {

struct FollowRedirect {
    HttpRequest next;
};
struct RefuseRedirect {
    std::string url;     // where the redirect led
    std::string reason;  // "too many redirects", ...
};
struct KeepResponse {};  // not a redirect we follow: the response is final
using RedirectStep = std::variant<FollowRedirect, RefuseRedirect, KeepResponse>;

// 301, 302, 303, 307 and 308 are followed; others are final.
bool is_followed_redirect_status(std::uint16_t status);

// The decision for one redirect, given where it leads and the URLs visited so
// far in this chain (the first request's included). Nothing means follow. A
// redirect to a scheme other than http and https (file:, say) is always refused,
// naming the two schemes ("refusing to follow a redirect from https to file").
std::optional<std::string> redirect_refusal(const RedirectPolicy& policy, std::string_view next_url,
                                            const std::vector<std::string>& visited);

// The download client's decision: at most 4 redirects, never from https to http.
std::optional<std::string> download_redirect_policy(std::string_view next_url,
                                                    const std::vector<std::string>& visited);

// The refusal when a client's target rule turns a redirect's URL down.
inline constexpr const char* kRedirectTargetRefusal =
    "refusing to follow a redirect to a URL that downloads may not use";

// The next request for a redirect reply: Location resolved against the current
// URL; 303 (and 301/302 after a POST) become a bodiless GET; the Cookie header
// is dropped when the redirect leaves the origin (scheme, host and port). A
// target that `target_allowed` (when set) turns down is refused after the
// policy's own checks.
RedirectStep plan_redirect(const HttpRequest& current, std::uint16_t status, const std::optional<std::string>& location,
                           const std::vector<std::string>& visited, const RedirectPolicy& policy,
                           const std::function<bool(std::string_view)>& target_allowed = {});

// Scheme, host and port of an absolute URL, as "scheme://host:port"; nothing when it does not parse.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace orvex
