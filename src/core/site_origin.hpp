#pragma once
// The service's site origin (from the siteUrl setting) and the URLs below it.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvex {

// Scheme, "://", host and a non-default port; https unless the host is localhost
// or 127.0.0.1. INVALID "site URL: {parser text}" or "site URL must use https".
Result<std::string> normalize_site_url(std::string_view text);
// The built-in origin, normalised.
std::string default_site_url();
// The origin of the setting, or the built-in origin when the setting is unusable.
std::string site_url(std::string_view setting);
// The origin, "/api", then `path` (which begins with "/").
std::string api_url(std::string_view setting, std::string_view path);

}  // namespace orvex
