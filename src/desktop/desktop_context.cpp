/*
 * Gathers the shell's start-up values into one object by calling each builder in turn; both asset
 * tables are kept by address, so they must outlive the returned context.
 */
#include "desktop/desktop_context.hpp"

#include <stdexcept>

namespace orvex {

DesktopContext build_desktop_context(const AssetTable& assets, const AssetTable& icons) {
    DesktopContext c;
    c.app = build_app_context();
    c.window.title = c.app.product_name;
    c.policy = default_content_security_policy();
    auto acl = build_resolved_acl();
    if (!acl) throw std::runtime_error(acl.error().message());
    c.acl = std::move(*acl);
    c.assets = &assets;
    c.icons = &icons;
    c.default_window_icon = get_asset(icons, "/window-icon.png");
    return c;
}

}  // namespace orvex
