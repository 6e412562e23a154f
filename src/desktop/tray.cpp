/*
 * Turns the tray menu model into GTK widgets and shows them through an indicator whose library is
 * looked up at run time and may be missing. create() has to make the indicator before set_menu()
 * can work, and ends by calling it; later menus take the same path, each built afresh to replace
 * the last. A click goes from the GTK item to the one handler in on_item_, carrying the item's id.
 */
#include "desktop/tray.hpp"

#include <fstream>

#include "desktop/indicator_library.hpp"

namespace orvex {

namespace {

constexpr const char* kIndicatorId = "tf.orvex.desktop";
// Both the picture's file name without ".png" and the name given to the indicator, so one constant
// serves the two.
constexpr const char* kIconName = "orvex-desktop-tray";

// Submenus recurse with the same handler and open_item, so "open" is found at any depth; if the id
// occurred twice, the last one visited would win.
void add_items(GtkWidget* menu, const std::vector<TrayMenuItem>& items, Tray::ItemHandler* handler, GtkWidget** open_item) {
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
            case TrayMenuItem::Kind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case TrayMenuItem::Kind::Submenu: {
                // Labels are plain text: names come from the service and must not act as mnemonics.
                widget = gtk_menu_item_new_with_label(item.text.c_str());
                GtkWidget* sub = gtk_menu_new();
                add_items(sub, item.children, handler, open_item);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
                break;
            }
            case TrayMenuItem::Kind::Item: {
                widget = gtk_menu_item_new_with_label(item.text.c_str());
                // The widget keeps its own copy of the id, freed along with it, because a click
                // can come after the menu model is gone.
                g_object_set_data_full(G_OBJECT(widget), "orvex-item-id", g_strdup(item.id.c_str()), g_free);
                // The callback gets the handler's address, not a copy, so the handler must stay in
                // place while the menu lives. It is read at click time, and an empty one is
                // skipped.
                g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                                     auto* h = static_cast<Tray::ItemHandler*>(data);
                                     const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "orvex-item-id"));
                                     if (*h && id) (*h)(id);
                                 }), handler);
                if (item.id == "open") *open_item = widget;
                break;
            }
        }
        gtk_widget_set_sensitive(widget, item.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
}

}  // namespace

Tray::~Tray() = default;

GtkWidget* Tray::realise(const TrayMenu& menu, GtkWidget** open_item) {
    GtkWidget* widget = gtk_menu_new();
    add_items(widget, menu.items, &on_item_, open_item);
    gtk_widget_show_all(widget);
    return widget;
}

Status Tray::create(const std::string& tooltip, const TrayMenu& menu, const std::optional<TrayIconImage>& image,
                    const std::filesystem::path& icon_dir, ItemHandler on_item) {
    on_item_ = std::move(on_item);
    std::string icon_name;
    // Without a picture the icon name stays empty and the indicator is still created.
    if (image) {
        std::error_code ec;
        std::filesystem::create_directories(icon_dir, ec);
        std::ofstream out(icon_dir / (std::string(kIconName) + ".png"), std::ios::binary | std::ios::trunc);
        out.write(image->png.data(), static_cast<std::streamsize>(image->png.size()));
        if (out) icon_name = kIconName;
    }
    auto library = indicator_library();
    if (!library) return fail(library.error());
    indicator_library_ = *library;
    indicator_.reset(indicator_library_->new_with_path(kIndicatorId, icon_name.c_str(),
                                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str()));
    if (!indicator_) return fail(err::Shell{"cannot create the tray icon"});
    indicator_library_->set_title(indicator_.get(), tooltip.c_str());
    indicator_library_->set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return set_menu(menu);
}

Status Tray::set_menu(const TrayMenu& menu) {
    if (!indicator_) return fail(err::Shell{"no tray icon"});
    GtkWidget* open_item = nullptr;
    GtkWidget* widget = realise(menu, &open_item);
    indicator_library_->set_menu(indicator_.get(), GTK_MENU(widget));
    // Hosts that report a middle click bring the window forward, as "Open" does.
    if (open_item) indicator_library_->set_secondary_activate_target(indicator_.get(), open_item);
    menu_ = widget;
    return {};
}

}  // namespace orvex
