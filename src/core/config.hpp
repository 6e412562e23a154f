#pragma once
// The compiled-in application configuration: identity and plug-in settings.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvex {

inline constexpr const char* kProductName = "Orvex Desktop";
inline constexpr const char* kVersion = "0.1.1";
inline constexpr const char* kIdentifier = "tf.orvex.desktop";
inline constexpr const char* kDeepLinkScheme = "orvex-desktop";

struct AppConfiguration {
    std::string product_name = kProductName;
    std::string version = kVersion;
    std::string identifier = kIdentifier;
    // Plug-in name to its settings: "deep-link" and "updater", in that order. Read
    // through the accessors below, not by key at the call sites.
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
    // The update public key as compiled in beside the updater entry.
    std::string update_public_key;
};

AppConfiguration build_app_context();

// The build's values, each read one way for every reader.
// The "updater" plug-in's endpoints in order, trimmed of white space; blank ones are left out.
std::vector<std::string> update_endpoints(const AppConfiguration& config);
// The compiled-in update key, trimmed of white space.
std::string update_public_key(const AppConfiguration& config);
// True when the update key is not blank.
bool updater_configured(const AppConfiguration& config);
// The "deep-link" plug-in's desktop schemes, in order.
std::vector<std::string> deep_link_schemes(const AppConfiguration& config);

}  // namespace orvex
