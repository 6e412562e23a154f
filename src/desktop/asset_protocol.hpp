#pragma once
// How the page's own origin is answered from the embedded asset set: the path
// becomes a key, missing keys fall back to the document, and HTML carries the policy.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/asset_table.hpp"
#include "desktop/content_policy.hpp"

namespace orvex {

class Logger;

inline constexpr const char* kAppScheme = "orvex";
inline constexpr const char* kAppOrigin = "orvex://localhost";

struct ServedAsset {
    std::string key;
    std::string bytes;
    std::string content_type;
    std::optional<std::string> policy;  // the Content-Security-Policy header, for HTML only
};

std::string percent_decode(std::string_view text);
// The first key tried for a request path: "/index.html" for "/" and "".
std::string asset_key_for_path(std::string_view path);
std::string content_type_for(std::string_view key, std::string_view bytes);

// Nothing only when even the document is missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                                       std::string_view request_path, Logger* log = nullptr);

}  // namespace orvex
