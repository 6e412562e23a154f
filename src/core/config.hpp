#pragma once
// The compiled-in application configuration: identity and plug-in settings.

#include <string>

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
    // Plug-in name to its settings: "deep-link" and "updater", in that order.
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
    // The update public key as compiled in beside the updater entry.
    std::string update_public_key;
};

AppConfiguration build_app_context();

// True when the compiled-in update key, trimmed of white space, is not empty.
bool updater_configured(const AppConfiguration& config);

}  // namespace orvex
