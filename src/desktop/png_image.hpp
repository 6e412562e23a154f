#pragma once
// Embedded PNG pictures turned into pixbufs, for the window icon and the tray.

#include <string_view>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/glib_handles.hpp"

namespace orvex {

// Nothing when `png` is not a whole PNG picture.
GObjectRef<GdkPixbuf> decode_png(std::string_view png);

}  // namespace orvex
