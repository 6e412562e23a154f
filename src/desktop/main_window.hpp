#pragma once
// The window `main`: a GTK window holding the web view that shows the embedded
// interface from orvex://localhost/, and nothing from anywhere else.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/error.hpp"
#include "desktop/close_policy.hpp"
#include "desktop/desktop_context.hpp"

namespace orvex {

class Bridge;
class Logger;
class Opener;

// Start-up for a WebDriver session (--automation only): the web context accepts an
// automation session, the view is marked as controlled by it and is the one every
// session drives, and a session that closes the view ends the program.
struct AutomationHooks {
    std::string browser_name;  // what the session reports as the browser
    std::string browser_version;
    std::function<void()> on_session_close;
};

struct MainWindowHooks {
    std::function<CloseAction()> on_close_request;
    std::shared_ptr<Opener> opener;  // external links
    std::optional<AutomationHooks> automation;
};

class MainWindow {
public:
    MainWindow(const DesktopContext& context, Logger& log) : context_(context), log_(log) {}
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window in the application, attaches the bridge and loads the page.
    Status create(GtkApplication* application, Bridge& bridge, const std::filesystem::path& web_data_dir,
                  MainWindowHooks hooks);
    // Un-minimise, show, focus; each is tried, nothing fails.
    void focus();
    GtkWindow* window() const { return window_; }
    bool exists() const { return window_ != nullptr; }

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
    void allow_automation(WebKitWebContext* web_context);

    const DesktopContext& context_;
    Logger& log_;
    MainWindowHooks hooks_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace orvex
