#pragma once
// The notification-area icon: an Ayatana AppIndicator whose GtkMenu is made from
// the tray menu model. Without a tray host it is simply never shown.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "core/error.hpp"
#include "desktop/tray_icon.hpp"
#include "game/tray_menu.hpp"
#include "platform/glib_handles.hpp"

typedef struct _AppIndicator AppIndicator;

namespace orvex {

struct IndicatorLibrary;

class Tray {
public:
    using ItemHandler = std::function<void(const std::string& item_id)>;

    Tray() = default;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray();

    // `icon_dir` receives the picture file the indicator service reads.
    Status create(const std::string& tooltip, const TrayMenu& menu, const std::optional<TrayIconImage>& image,
                  const std::filesystem::path& icon_dir, ItemHandler on_item);
    Status set_menu(const TrayMenu& menu);
    bool exists() const { return indicator_ != nullptr; }

private:
    GtkWidget* realise(const TrayMenu& menu, GtkWidget** open_item);

    const IndicatorLibrary* indicator_library_ = nullptr;  // set with the indicator
    GObjectRef<AppIndicator> indicator_;
    GtkWidget* menu_ = nullptr;
    ItemHandler on_item_;
};

}  // namespace orvex
