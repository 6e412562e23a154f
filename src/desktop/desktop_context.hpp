#pragma once
// Everything the window shell needs before it starts: the core's configuration, the
// window, the page's security policy, the resolved permissions and the embedded assets.

#include <optional>
#include <string>

#include "core/config.hpp"
#include "desktop/acl.hpp"
#include "desktop/asset_table.hpp"
#include "desktop/content_policy.hpp"

namespace orvex {

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url = "orvex://localhost/";
    int width = 1180;
    int height = 760;
    int min_width = 900;
    int min_height = 600;
    bool centred = true;
};

struct DesktopContext {
    AppConfiguration app;
    WindowConfig window;
    ContentSecurityPolicy policy;
    ResolvedAcl acl;
    const AssetTable* assets = nullptr;
    const AssetTable* icons = nullptr;
    // PNG bytes of the default window icon (also the tray's fallback picture).
    std::optional<std::string> default_window_icon;
};

// Throws when a compiled-in constant does not parse.
DesktopContext build_desktop_context(const AssetTable& assets, const AssetTable& icons);

}  // namespace orvex
