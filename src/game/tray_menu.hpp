#pragma once
// The notification-area menu as data, and what its items and the icon's clicks do.
// The desktop layer turns the data into a real menu and feeds its events back here.

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"

namespace orvex {

class App;

inline constexpr std::size_t kQuickConnectLimit = 15;

struct TrayMenuItem {
    enum class Kind { Item, Submenu, Separator };
    Kind kind = Kind::Item;
    std::string id;    // empty for the submenu and the separator
    std::string text;  // shown as plain text
    bool enabled = true;
    std::vector<TrayMenuItem> children;
};

struct TrayMenu {
    std::vector<TrayMenuItem> items;
};

// "{name} — {address}", or the address alone when the name is empty.
std::string quick_connect_label(const FavoriteServer& favorite);
TrayMenu build_tray_menu(const std::vector<FavoriteServer>& favorites);

// What the window and the process do for the tray; the desktop layer implements it.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual void focus_main_window() = 0;
    virtual void quit(int code) = 0;
};

void on_tray_menu_event(App& app, TrayHost& host, std::string_view item_id);

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    bool released = true;
};

void on_tray_icon_event(TrayHost& host, const TrayIconEvent& event);

}  // namespace orvex
