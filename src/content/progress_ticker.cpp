/*
 * Reports a running download at a steady beat, with its current rate. ProgressTicker::start puts
 * run_progress_ticker on a task; each round reads the shared counters, feeds the transferred bytes
 * to a RateWindow, emits a record and waits. The task and the ProgressTicker share one Run: its
 * token carries the stop request in, its ended flag carries the answer back.
 */
#include "content/progress_ticker.hpp"

#include <cmath>
#include <limits>

#include "app/app.hpp"

namespace orvex {

std::uint64_t RateWindow::add(Clock::time_point now, std::uint64_t transferred) {
    samples_.emplace_back(now, transferred);
    if (samples_.size() > kRateWindowSamples) samples_.pop_front();
    // The oldest sample kept. If it counted 0 bytes and the newest, 2.8 s later, 1,400,000, the
    // rate is 500,000. On the first call it is the new sample itself, so elapsed is 0.
    const auto& [then, transferred_then] = samples_.front();
    const double elapsed = now > then ? std::chrono::duration<double>(now - then).count() : 0.0;
    if (!(elapsed > 0.0)) return 0;
    // A failed attempt takes its bytes back, so the count may fall: floor at 0.
    const std::uint64_t gained = transferred > transferred_then ? transferred - transferred_then : 0;
    const double rate = static_cast<double>(gained) / elapsed;
    if (std::isnan(rate) || rate <= 0.0) return 0;
    // This is 2^64. Converting a double that large to a 64-bit integer is undefined, so it must be
    // caught before the cast.
    if (rate >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rate);
}

namespace {

class SteadyTickerClock final : public TickerClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    bool wait(const CancelToken& token, std::chrono::milliseconds period) override { return token.wait_for(period); }
};

}  // namespace

TickerClock& steady_ticker_clock() {
    static SteadyTickerClock clock;  // stateless
    return clock;
}

void run_progress_ticker(const TickerJob& job, const CancelToken& token, TickerClock& clock,
                         const std::function<void(const ContentProgress&)>& emit) {
    RateWindow window;
    const DownloadCounters& c = *job.counters;
    while (true) {
        const auto now = clock.now();
        const std::uint64_t done = c.bytes_done.load();
        const std::uint64_t resumed = c.resumed_bytes.load();
        // Bytes taken over from ".part" files were not transferred now: they never raise the rate.
        const std::uint64_t rate = window.add(now, done > resumed ? done - resumed : 0);

        ContentProgress record = new_content_progress(job.key, ContentPhase::Downloading);
        // Resumed bytes count here, unlike in the rate: with 700 done and 500 resumed, the record
        // says 700 while the window gets 200.
        record.bytesDone = c.bytes_done.load();
        record.bytesTotal = job.bytes_total;
        record.filesDone = c.files_done.load();
        record.filesTotal = job.files_total;
        record.bytesPerSec = rate;
        emit(record);

        if (clock.wait(token, kTickerPeriod)) return;
    }
}

ProgressTicker ProgressTicker::start(App& app, TickerJob job, Emit emit) {
    auto run = std::make_shared<Run>();
    // Holds `app` by reference, so it must outlive the task.
    if (!emit) emit = [&app](const ContentProgress& p) { emit_content_progress(app, p); };
    app.tasks.spawn([run, job = std::move(job), emit = std::move(emit)] {
        // Marks the end however the loop leaves, so stop() never waits forever.
        struct Ended {
            Run& run;
            ~Ended() {
                std::lock_guard l(run.m);
                run.ended = true;
                run.cv.notify_all();
            }
        } ended{*run};
        run_progress_ticker(job, run->token, steady_ticker_clock(), emit);
    });
    return ProgressTicker(std::move(run));
}

void ProgressTicker::stop() {
    // Null after an earlier stop() or a move, which makes the destructor's call harmless then.
    if (!run_) return;
    run_->token.cancel();
    std::unique_lock l(run_->m);
    run_->cv.wait(l, [&] { return run_->ended; });
    // Released before the reset, which may destroy the Run and its mutex with the last reference.
    l.unlock();
    run_.reset();
}

}  // namespace orvex
