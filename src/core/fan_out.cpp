#include "core/fan_out.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace orvex {

namespace {

// Shared with the pool jobs, which may still be unwinding (after their last
// notify) when fan_out has returned.
struct Stage {
    std::mutex m;
    std::condition_variable cv;
    std::size_t running = 0;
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

}  // namespace

Status fan_out(TaskPool& pool, std::size_t count, std::size_t limit, const CancelToken& operation,
               const FanOutItem& item, const FanOutFinished& on_finished) {
    if (limit == 0) limit = 1;
    auto stage = std::make_shared<Stage>();
    // Runs at once when the operation is already cancelled.
    std::stop_callback link(operation.stop_token(), CancelStage{stage->token});

    std::size_t next = 0;
    std::unique_lock l(stage->m);
    while (true) {
        while (stage->running < limit && next < count && !stage->token.is_cancelled()) {
            const std::size_t index = next++;
            ++stage->running;
            l.unlock();
            try {
                // `item` and `on_finished` live in the caller, which waits below
                // until this job has counted itself out.
                pool.spawn([stage, index, &item, &on_finished] {
                    Status outcome = run_item(item, index, stage->token);
                    bool first_failure = false;
                    {
                        std::lock_guard g(stage->m);
                        if (!outcome && !stage->first_error) {
                            stage->first_error = outcome.error();
                            first_failure = true;
                        }
                        // Before the cancel, so the failure is reported ahead of the items it stops.
                        if (on_finished) on_finished(index, outcome);
                    }
                    // Outside the lock: it wakes the transfers and waits of the other items.
                    // Still counted as running, so the caller cannot start another item first.
                    if (first_failure) stage->token.cancel();
                    {
                        std::lock_guard g(stage->m);
                        --stage->running;
                    }
                    stage->cv.notify_all();
                });
            } catch (const std::exception& e) {
                // No thread for the item: it counts as failed, and the stage stops.
                l.lock();
                --stage->running;
                if (!stage->first_error) stage->first_error = err::Join{e.what()};
                l.unlock();
                stage->token.cancel();
            }
            l.lock();
        }
        if (stage->running == 0) break;
        stage->cv.wait(l);
    }
    if (stage->first_error) return fail(std::move(*stage->first_error));
    if (next < count) return fail(err::Cancelled{});
    return {};
}

}  // namespace orvex
