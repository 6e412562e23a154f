#pragma once
// What the core asks of the desktop shell. The window implements it; the
// developer tool and the tests use the headless form.

#include <memory>
#include <vector>

#include "core/settings.hpp"

namespace orvex {

class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    // Un-minimise, show and focus the window `main`; every failure is ignored.
    virtual void focus_main_window() = 0;
    // The favourites were saved: rebuild the tray menu from them.
    virtual void favorites_changed(const std::vector<FavoriteServer>& favorites) = 0;
};

// No window, no tray: both requests are dropped.
class HeadlessShell final : public DesktopShell {
public:
    void focus_main_window() override {}
    void favorites_changed(const std::vector<FavoriteServer>&) override {}
};

}  // namespace orvex
