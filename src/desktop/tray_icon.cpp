/*
 * Picks the tray picture for a display scale by turning the scale into a pixel count, rounding
 * that up to an embedded size and checking that the PNG decodes before handing it out.
 */
#include "desktop/tray_icon.hpp"

#include <cmath>

#include <fmt/format.h>
#include "desktop/png_image.hpp"

namespace orvex {

unsigned tray_icon_wanted_size(std::optional<double> scale) {
    if (!scale) return 16;
    double wanted = std::round(16.0 * *scale);  // std::round takes halves away from zero
    if (!(wanted > 0)) return 0;                // negative or NaN
    // Tested before the cast, since converting a double beyond unsigned's range is undefined;
    // infinity ends here too.
    if (wanted >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(wanted);
}

unsigned tray_icon_image_size(std::optional<double> scale) {
    unsigned wanted = tray_icon_wanted_size(scale);
    // Relies on the sizes ascending: scale 1.1 wants 18 and gets 20, while 2.5 wants 40 and falls
    // through to 32.
    for (unsigned size : kTrayIconSizes)
        if (size >= wanted) return size;
    return 32;
}

bool png_decodes(std::string_view png) { return static_cast<bool>(decode_png(png)); }

std::optional<TrayIconImage> tray_icon_for_scale(std::optional<double> scale, const AssetTable& icons,
                                                 const std::optional<std::string>& default_window_icon) {
    unsigned size = tray_icon_image_size(scale);
    auto png = get_asset(icons, fmt::format("/tray-{}.png", size));
    if (png && png_decodes(*png)) return TrayIconImage{std::move(*png), size};
    if (default_window_icon && png_decodes(*default_window_icon)) return TrayIconImage{*default_window_icon, 0};
    return std::nullopt;
}

}  // namespace orvex
