#pragma once
// Running work on the user-interface thread (the default GLib main context).

#include <functional>

#include <glib.h>

namespace orvex {

// Runs `fn` on the UI thread: at once when called there, else queued in order.
// Never on the caller's thread otherwise, even when the main loop is not running
// (before it starts, after it ends): GLib's invoke would take the idle main context
// on a worker and run WebKit calls there.
inline void post_to_ui(std::function<void()> fn) {
    GMainContext* ui = g_main_context_default();
    if (g_main_context_is_owner(ui)) {
        fn();
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, ui);
    g_source_unref(source);
}

// Runs a release on the UI thread whichever thread drops the owner: WebKit and
// JavaScriptCore objects must be unreferenced where they live, yet a reply owed to
// the page is shared with the worker that computes it, and either may drop it last.
class UiThreadRelease {
public:
    explicit UiThreadRelease(std::function<void()> release) : release_(std::move(release)) {}
    ~UiThreadRelease() {
        if (release_) post_to_ui(std::move(release_));
    }
    UiThreadRelease(const UiThreadRelease&) = delete;
    UiThreadRelease& operator=(const UiThreadRelease&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace orvex
