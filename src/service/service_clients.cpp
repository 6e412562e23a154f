/*
 * Sets up the two HTTP clients from one base configuration, so they share their time-outs and user
 * agent and differ in redirect limit, target rule and transport overrides. Each builder fills a
 * config, hands it to HttpClient::build and passes a failure on unchanged.
 */
#include "service/service_clients.hpp"

#include "core/config.hpp"

namespace orvex {
namespace {

HttpClientConfig base_config() {
    HttpClientConfig c;
    c.connect_timeout = std::chrono::seconds(15);
    c.read_timeout = std::chrono::seconds(60);
    return c;
}

}  // namespace

std::string user_agent() {
    std::string name = kProductName;
    // Every blank goes, not just the first: a name "A B" at version 1.0 gives "AB/1.0".
    std::erase(name, ' ');
    return name + "/" + kVersion;
}

HttpClientConfig with_user_agent(HttpClientConfig config) {
    config.user_agent = user_agent();
    return config;
}

Result<std::shared_ptr<const HttpClient>> build_api_client() {
    HttpClientConfig c = with_user_agent(base_config());
    // The sign-in exchange posts the code and its verifier, so a redirect may
    // never carry them from https to plain http.
    c.redirects = RedirectPolicy{.max_redirects = 5, .refuse_https_downgrade = true};
    auto client = HttpClient::build(std::move(c));
    if (!client) return fail(client.error());
    // Callers get a const client, which still lets them send, since send is a const method.
    return std::shared_ptr<const HttpClient>(std::move(*client));
}

Result<std::shared_ptr<const HttpClient>> build_download_client(
    TransportOverrides overrides, std::function<bool(std::string_view url)> redirect_target_allowed) {
    HttpClientConfig c = with_user_agent(base_config());
    c.redirects = RedirectPolicy{.max_redirects = 4, .refuse_https_downgrade = true};
    c.redirect_target_allowed = std::move(redirect_target_allowed);
    c.transport = std::move(overrides);
    auto client = HttpClient::build(std::move(c));
    if (!client) return fail(client.error());
    return std::shared_ptr<const HttpClient>(std::move(*client));
}

}  // namespace orvex
