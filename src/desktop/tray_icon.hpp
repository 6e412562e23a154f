#pragma once
// The tray picture for a display scale: one of four embedded PNGs (16, 20, 24 and
// 32 pixels), the window icon when it cannot be decoded, or none.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/asset_table.hpp"

namespace orvex {

inline constexpr unsigned kTrayIconSizes[] = {16, 20, 24, 32};

// 16 times the scale, rounded half away from zero, kept within 0 to 2^32-1; 16 without a scale.
unsigned tray_icon_wanted_size(std::optional<double> scale);
// The first size at least the wanted one, else 32.
unsigned tray_icon_image_size(std::optional<double> scale);

struct TrayIconImage {
    std::string png;
    unsigned size = 0;       // 0 for the window icon
};

bool png_decodes(std::string_view png);

// `icons` holds "/tray-16.png" … "/tray-32.png".
std::optional<TrayIconImage> tray_icon_for_scale(std::optional<double> scale, const AssetTable& icons,
                                                 const std::optional<std::string>& default_window_icon);

}  // namespace orvex
