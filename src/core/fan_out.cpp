#include "core/fan_out.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace orvex {

namespace {

// Shared with the runners, which may still be unwinding (after their last
// notify) when fan_out has returned.
struct Stage {
    std::mutex m;
    std::condition_variable cv;
    std::size_t next = 0;     // the next item to start, in list order
    std::size_t running = 0;  // runners that have not ended yet
    std::optional<AppError> first_error;
    CancelToken token;
};

struct CancelStage {
    CancelToken token;
    void operator()() const { token.cancel(); }
};

Status run_item(const FanOutItem& item, std::size_t index, const CancelToken& stage) {
    try {
        return item(index, stage);
    } catch (const std::exception& e) {
        return fail(err::Join{e.what()});
    } catch (...) {
        return fail(err::Join{"unknown failure"});
    }
}

// One of at most `limit` pool jobs of a stage: it takes the next item in list
// order, runs it, and goes on until none is left or the stage stops. A runner
// per item would cost a job hand-over and a wake-up of the caller per item,
// which thousands of small items feel.
void run_items(Stage& stage, std::size_t count, const FanOutItem& item, const FanOutFinished& on_finished) {
    while (true) {
        std::size_t index;
        {
            std::lock_guard g(stage.m);
            // A failure stops new starts at once, before its cancel has gone round.
            if (stage.next >= count || stage.first_error || stage.token.is_cancelled()) break;
            index = stage.next++;
        }
        Status outcome = run_item(item, index, stage.token);
        bool first_failure = false;
        {
            std::lock_guard g(stage.m);
            if (!outcome && !stage.first_error) {
                stage.first_error = outcome.error();
                first_failure = true;
            }
            // Before the cancel, so the failure is reported ahead of the items it stops.
            if (on_finished) on_finished(index, outcome);
        }
        // Outside the lock: it wakes the transfers and waits of the other items.
        if (first_failure) stage.token.cancel();
    }
    {
        std::lock_guard g(stage.m);
        --stage.running;
    }
    stage.cv.notify_all();
}

}  // namespace

Status fan_out(TaskPool& pool, std::size_t count, std::size_t limit, const CancelToken& operation,
               const FanOutItem& item, const FanOutFinished& on_finished) {
    if (limit == 0) limit = 1;
    auto stage = std::make_shared<Stage>();
    // Runs at once when the operation is already cancelled.
    std::stop_callback link(operation.stop_token(), CancelStage{stage->token});

    const std::size_t runners = std::min(limit, count);
    std::unique_lock l(stage->m);
    for (std::size_t r = 0; r < runners && !stage->token.is_cancelled(); ++r) {
        ++stage->running;
        l.unlock();
        try {
            // `item` and `on_finished` live in the caller, which waits below
            // until every runner has counted itself out.
            pool.spawn([stage, count, &item, &on_finished] { run_items(*stage, count, item, on_finished); });
        } catch (const std::exception& e) {
            // No thread for the runner: the stage stops, as after a failed item.
            l.lock();
            --stage->running;
            if (!stage->first_error) stage->first_error = err::Join{e.what()};
            l.unlock();
            stage->token.cancel();
        }
        l.lock();
    }
    stage->cv.wait(l, [&] { return stage->running == 0; });
    if (stage->first_error) return fail(std::move(*stage->first_error));
    if (stage->next < count) return fail(err::Cancelled{});
    return {};
}

}  // namespace orvex
