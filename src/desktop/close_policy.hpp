#pragma once
// Whether closing the main window hides it or ends the program.

#include "core/settings.hpp"
#include "core/sync.hpp"

namespace orvex {

enum class CloseAction { Hide, Close };

// Never waits: while a writer holds or waits for the settings lock (a save is under
// way) the window hides, as it does when closeToTray is set.
inline CloseAction decide_close(const RwLocked<Settings>& settings) {
    auto guard = settings.try_read();
    if (!guard || (*guard)->closeToTray) return CloseAction::Hide;
    return CloseAction::Close;
}

}  // namespace orvex
