#pragma once
// The running program: the core, the window, the tray and the bridge between them,
// with set-up and the handlers of the window, a second launch and deep links.

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/app.hpp"
#include "core/dispatcher.hpp"
#include "desktop/bridge.hpp"
#include "desktop/desktop_context.hpp"
#include "desktop/main_window.hpp"
#include "desktop/tray.hpp"
#include "game/tray_menu.hpp"
#include "service/transport_overrides.hpp"

namespace orvex {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

class DesktopHost final : public DesktopShell, public TrayHost {
public:
    DesktopHost(DesktopContext context, Logger& log, std::shared_ptr<Opener> opener, EnvLookup env,
                GtkApplication* application);
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // Set-up runs once on the UI thread before the event loop, in this order: the window,
    // the core, then the rest of the shell. The window comes first so that its page starts
    // loading in the web process while the rest is set up here (the core's first use of
    // libcurl opens it, and the tray and the link registration follow); nothing from the
    // page is handled before the event loop runs.
    //
    // `automation`: the window is made for a WebDriver session (--automation).
    Status create_main_window(bool automation = false);
    // `transport` reaches the download client (only an --automation launch sets it).
    Status setup_core(TransportOverrides transport = {});
    // The tray, the deep-link schemes, the start-up task and the update checks; `args`
    // are the launch arguments.
    Status setup_shell(const std::vector<std::string>& args);

    void on_second_instance(const std::vector<std::string>& args, const std::string& working_dir);
    void on_deep_link_urls(const nlohmann::ordered_json& payload);

    // From any thread.
    void focus_main_window() override;
    void favorites_changed(const std::vector<FavoriteServer>& favorites) override;
    void quit(int code) override;

    int exit_code() const { return exit_code_; }
    App& app() { return *app_; }

private:
    CloseAction on_close_request();

    DesktopContext context_;
    Logger& log_;
    std::shared_ptr<Opener> opener_;
    EnvLookup env_;
    GtkApplication* application_;
    TaskPool tasks_;
    Bridge bridge_;
    std::unique_ptr<App> app_;
    CommandTable table_;
    MainWindow window_;
    Tray tray_;
    std::vector<std::string> schemes_;
    int exit_code_ = 0;
};

}  // namespace orvex
