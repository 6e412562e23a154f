#include "desktop/tray_icon.hpp"

#include <cmath>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orvex {

unsigned tray_icon_wanted_size(std::optional<double> scale) {
    if (!scale) return 16;
    double wanted = std::round(16.0 * *scale);  // std::round takes halves away from zero
    if (!(wanted > 0)) return 0;                // negative or NaN
    if (wanted >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(wanted);
}

unsigned tray_icon_image_size(std::optional<double> scale) {
    unsigned wanted = tray_icon_wanted_size(scale);
    for (unsigned size : kTrayIconSizes)
        if (size >= wanted) return size;
    return 32;
}

bool png_decodes(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return false;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr) && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return ok;
}

std::optional<TrayIconImage> tray_icon_for_scale(std::optional<double> scale, const AssetTable& icons,
                                                 const std::optional<std::string>& default_window_icon) {
    unsigned size = tray_icon_image_size(scale);
    auto png = get_asset(icons, fmt::format("/tray-{}.png", size));
    if (png && png_decodes(*png)) return TrayIconImage{std::move(*png), size};
    if (default_window_icon && png_decodes(*default_window_icon)) return TrayIconImage{*default_window_icon, 0};
    return std::nullopt;
}

}  // namespace orvex
