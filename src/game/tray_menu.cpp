/*
 * Builds the tray menu as plain data and carries out what a chosen item asks for. The two halves
 * meet in the item ids: the builder writes them, and the event handler compares the same strings,
 * so a changed id must change in both places. Failed connects and launches end in the log, since
 * the handlers return nothing to their caller.
 */
#include "game/tray_menu.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "core/log.hpp"
#include "game/launcher.hpp"

namespace orvex {

namespace {

constexpr std::string_view kConnectPrefix = "connect:";

TrayMenuItem item(std::string id, std::string text, bool enabled = true) {
    return {TrayMenuItem::Kind::Item, std::move(id), std::move(text), enabled, {}};
}

void tray_launch(App& app) {
    auto launched = launch_game(app);
    if (!launched) app.log.error(log_target("tray"), fmt::format("tray launch failed: {}", launched.error().message()));
}

}  // namespace

std::string quick_connect_label(const FavoriteServer& favorite) {
    if (favorite.name.empty()) return favorite.address;
    return fmt::format("{} \u2014 {}", favorite.name, favorite.address);
}

TrayMenu build_tray_menu(const std::vector<FavoriteServer>& favorites) {
    TrayMenuItem quick{TrayMenuItem::Kind::Submenu, "", "Quick connect", true, {}};
    // Favorites past the limit are left out: with 20 saved, the first 15 appear in their stored
    // order.
    for (std::size_t i = 0; i < favorites.size() && i < kQuickConnectLimit; ++i)
        quick.children.push_back(item(std::string(kConnectPrefix) + favorites[i].address, quick_connect_label(favorites[i])));
    if (favorites.empty()) quick.children.push_back(item("none", "No favorites yet", false));

    TrayMenu menu;
    menu.items.push_back(item("open", "Open Orvex Desktop"));
    menu.items.push_back(std::move(quick));
    menu.items.push_back(item("launch", "Launch TF2"));
    menu.items.push_back({TrayMenuItem::Kind::Separator, "", "", true, {}});
    menu.items.push_back(item("quit", "Quit"));
    return menu;
}

void on_tray_menu_event(App& app, TrayHost& host, std::string_view item_id) {
    // Tested before the fixed ids, because the rest of the id is the address:
    // "connect:example:27015" yields "example:27015". An id that matches no branch, such as
    // "none", does nothing.
    if (item_id.starts_with(kConnectPrefix)) {
        auto connected = connect_to_server(app, item_id.substr(kConnectPrefix.size()));
        if (!connected)
            app.log.error(log_target("tray"), fmt::format("tray connect failed: {}", connected.error().message()));
    } else if (item_id == "launch") {
        // The menu handler never waits on the settings lock; the task takes it.
        app.tasks.spawn([&app] { tray_launch(app); });
    } else if (item_id == "open") {
        host.focus_main_window();
    } else if (item_id == "quit") {
        host.quit(0);
    }
}

// Only the release half of a left click counts, so pressing and letting go does not focus the
// window twice.
void on_tray_icon_event(TrayHost& host, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left && event.released)
        host.focus_main_window();
}

}  // namespace orvex
