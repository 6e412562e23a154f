#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <glib.h>

#include "desktop/ui_thread.hpp"

namespace orvex {
namespace {

// A reply owed to the page is shared between the UI thread and the worker that
// computes it; whichever drops it last, its WebKit references must die on the UI thread.
TEST(UiThreadRelease, TheLastOwnerOnAWorkerStillReleasesOnTheUiThread) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread::id released_on;
    auto shared = std::make_shared<UiThreadRelease>([&] {
        released_on = std::this_thread::get_id();
        g_main_loop_quit(loop);
    });
    struct Start {
        std::shared_ptr<UiThreadRelease> held;
        std::thread worker;
    } start{std::move(shared), {}};
    // Started from inside the loop, so the UI thread owns the main context as in the program.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            s->worker = std::thread([last = std::move(s->held)]() mutable { last.reset(); });
            return G_SOURCE_REMOVE;
        },
        &start);
    g_main_loop_run(loop);
    start.worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(released_on, std::this_thread::get_id());
}

// Before the main loop runs nobody owns the main context, and a worker could take it:
// the work must still wait for the UI thread.
TEST(PostToUi, AWorkerNeverRunsTheWorkItselfWhileTheLoopIsIdle) {
    std::thread::id ran_on;
    bool ran = false;
    std::thread worker([&] {
        post_to_ui([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    });
    worker.join();
    for (int i = 0; i < 100 && !ran; ++i) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvex
