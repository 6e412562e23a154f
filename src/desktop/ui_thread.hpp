#pragma once
// Running work on the user-interface thread (the default GLib main context).

#include <functional>

#include <glib.h>

namespace orvex {

// Runs `fn` on the UI thread: at once when called there, else queued in order.
inline void post_to_ui(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
