#include "core/config.hpp"

#include "core/build_values.hpp"

namespace orvex {

AppConfiguration build_app_context() {
    using json = nlohmann::ordered_json;
    AppConfiguration c;
    c.update_public_key = build::kUpdatePublicKey;
    c.plugins["deep-link"] = json{{"desktop", json{{"schemes", json::array({kDeepLinkScheme})}}}};
    json updater = json::object();
    updater["endpoints"] = json::array({build::kUpdateEndpoint});
    updater["pubkey"] = build::kUpdatePublicKey;
    updater["windows"] = json{{"installMode", "quiet"}};
    c.plugins["updater"] = std::move(updater);
    return c;
}

bool updater_configured(const AppConfiguration& config) {
    return config.update_public_key.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

}  // namespace orvex
