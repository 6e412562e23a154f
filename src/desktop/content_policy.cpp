#include "desktop/content_policy.hpp"

#include <sstream>

namespace orvex {

namespace {
bool has_source(std::string_view sources, std::string_view source) {
    std::istringstream words{std::string(sources)};
    for (std::string w; words >> w;)
        if (w == source) return true;
    return false;
}
}  // namespace

std::string ContentSecurityPolicy::render(const std::vector<std::string>& script_hashes) const {
    std::string out;
    for (const auto& [name, sources] : directives) {
        std::string value = sources;
        if (name == "script-src") {
            if (!has_source(value, "'self'")) value = value.empty() ? "'self'" : "'self' " + value;
            for (const auto& h : script_hashes) value += " " + h;
        }
        if (!out.empty()) out += "; ";
        out += name + " " + value;
    }
    return out;
}

ContentSecurityPolicy default_content_security_policy() {
    return {{
        {"base-uri", "'self'"},
        // The page talks to the native side through the web view's message handler, not
        // the network; 'self' lets the licences dialog fetch the two notices texts.
        {"connect-src", "'self'"},
        {"default-src", "'self'"},
        {"font-src", "'self' data:"},
        {"form-action", "'none'"},
        {"frame-ancestors", "'none'"},
        {"img-src",
         "'self' data: https://avatars.steamstatic.com https://avatars.akamai.steamstatic.com "
         "https://avatars.cloudflare.steamstatic.com"},
        {"object-src", "'none'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
    }};
}

}  // namespace orvex
