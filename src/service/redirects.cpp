/*
 * Decides what happens after one redirect reply. plan_redirect resolves the Location, puts the
 * target through redirect_refusal and then through the client's own rule, and otherwise builds the
 * request to send next. Nothing is sent or remembered here: the caller passes in the URLs visited
 * so far, and both the redirect count and the downgrade check are read from that list.
 */
#include "service/redirects.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "service/url.hpp"

namespace orvex {
namespace {

bool is_https(std::string_view url) { return starts_with_ascii_ci(url, "https:"); }

// The URL's scheme in lower case; empty when the URL does not parse.
std::string url_scheme(std::string_view url) {
    auto parts = parse_url(url);
    return parts ? parts->scheme : std::string();
}

// Other schemes get no port, so url_origin ends in a bare colon for them unless the URL names one.
std::string default_port(const std::string& scheme) {
    if (scheme == "https") return "443";
    if (scheme == "http") return "80";
    return "";
}

}  // namespace

bool is_followed_redirect_status(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> redirect_refusal(const RedirectPolicy& policy, std::string_view next_url,
                                            const std::vector<std::string>& visited) {
    // The list includes the first request, so its size is the number of the redirect being
    // decided: with a limit of 5, the fifth sees 5 entries and passes, the sixth sees 6 and is
    // refused.
    if (visited.size() > policy.max_redirects) return "too many redirects";
    // Nothing but the web's own two schemes is followed, whatever the chain held.
    const std::string scheme = url_scheme(next_url);
    if (scheme != "https" && scheme != "http") {
        const std::string from = visited.empty() ? std::string() : url_scheme(visited.back());
        return fmt::format("refusing to follow a redirect from {} to {}", from.empty() ? "an unknown scheme" : from,
                           scheme.empty() ? "an unknown scheme" : scheme);
    }
    if (!is_https(next_url) && policy.refuse_https_downgrade) {
        // One https URL anywhere earlier is enough, so http to https and back to http is refused
        // too.
        for (const auto& earlier : visited)
            if (is_https(earlier)) return "refusing to follow a redirect from https to http";
    }
    return std::nullopt;
}

std::optional<std::string> download_redirect_policy(std::string_view next_url, const std::vector<std::string>& visited) {
    return redirect_refusal(RedirectPolicy{.max_redirects = 4, .refuse_https_downgrade = true}, next_url, visited);
}

std::optional<std::string> url_origin(std::string_view url) {
    auto parts = parse_url(url);
    if (!parts) return std::nullopt;
    // Filling in the default makes an https URL without a port equal to one that names 443, so the
    // cookie survives that redirect.
    std::string port = parts->port.empty() ? default_port(parts->scheme) : parts->port;
    return parts->scheme + "://" + ascii_lower(parts->host) + ":" + port;
}

RedirectStep plan_redirect(const HttpRequest& current, std::uint16_t status, const std::optional<std::string>& location,
                           const std::vector<std::string>& visited, const RedirectPolicy& policy,
                           const std::function<bool(std::string_view)>& target_allowed) {
    if (!is_followed_redirect_status(status) || !location) return KeepResponse{};
    auto next_url = resolve_url(current.url, *location);
    // A Location that cannot be understood leaves the redirect reply as the answer.
    if (!next_url) return KeepResponse{};
    if (auto refusal = redirect_refusal(policy, *next_url, visited)) return RefuseRedirect{*next_url, *refusal};
    if (target_allowed && !target_allowed(*next_url)) return RefuseRedirect{*next_url, kRedirectTargetRefusal};

    HttpRequest next = current;
    next.url = *next_url;
    // A PUT answered with 301 or 302 keeps its method and body, as every method does on 307 and
    // 308.
    bool becomes_get = status == 303 ? current.method != "HEAD"
                                     : (status == 301 || status == 302) && current.method == "POST";
    if (becomes_get) {
        next.method = "GET";
        next.body.clear();
        next.remove_header("content-type");
        next.remove_header("content-length");
    }
    auto from = url_origin(current.url);
    auto to = url_origin(*next_url);
    // An origin that cannot be worked out counts as a different one.
    if (!from || !to || *from != *to) next.remove_header("cookie");
    return FollowRedirect{std::move(next)};
}

}  // namespace orvex
