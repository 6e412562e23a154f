#pragma once
// The Ayatana AppIndicator library, opened when the tray is made rather than by the
// loader before `main`: it and its menu libraries cost every start a few milliseconds,
// and the tray is made after the window, while the page loads in the web process.

#include <libayatana-appindicator/app-indicator.h>

#include "core/error.hpp"

namespace orvex {

struct IndicatorLibrary {
    decltype(&::app_indicator_new_with_path) new_with_path = nullptr;
    decltype(&::app_indicator_set_title) set_title = nullptr;
    decltype(&::app_indicator_set_status) set_status = nullptr;
    decltype(&::app_indicator_set_menu) set_menu = nullptr;
    decltype(&::app_indicator_set_secondary_activate_target) set_secondary_activate_target = nullptr;
};

// The library's functions, opened on the first call; the reason when it cannot be used.
Result<const IndicatorLibrary*> indicator_library();

}  // namespace orvex
