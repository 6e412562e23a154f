#pragma once
// The download-rate ticker: while an install downloads, it reports the shared
// counters every 200 ms with the rate over the last ~2.8 s. It reads, never
// writes, and ends only through its own token, without a last record.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "content/download_counters.hpp"
#include "content/progress.hpp"
#include "core/sync.hpp"

namespace orvex {

class App;

inline constexpr std::chrono::milliseconds kTickerPeriod{200};
// Samples kept: the newest and up to 14 before it.
inline constexpr std::size_t kRateWindowSamples = 15;

// Bytes per second over a bounded window of (time, transferred) samples.
class RateWindow {
public:
    using Clock = std::chrono::steady_clock;
    // Adds the sample and returns the rate from the oldest kept sample to it:
    // 0 for the first sample, never negative, saturating at the largest value.
    std::uint64_t add(Clock::time_point now, std::uint64_t transferred);

private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// The ticker's time: the monotonic clock and a wait its token cuts short.
class TickerClock {
public:
    virtual ~TickerClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // True when the token fired before `period` was over.
    virtual bool wait(const CancelToken& token, std::chrono::milliseconds period) = 0;
};
TickerClock& steady_ticker_clock();

struct TickerJob {
    std::string key;
    std::shared_ptr<const DownloadCounters> counters;
    std::uint64_t bytes_total = 0;  // the planned downloads' sizes
    std::uint64_t files_total = 0;  // their number
};

// One "downloading" record at once, then one after every wait, until the token fires.
void run_progress_ticker(const TickerJob& job, const CancelToken& token, TickerClock& clock,
                         const std::function<void(const ContentProgress&)>& emit);

// The ticker as a task of its own with its own token (never the operation's).
// stop() cancels that token and waits until the task has ended, so no
// "downloading" record can follow the caller's next phase; the destructor stops too.
// Its records go to `emit` (the operation's reporter), else straight to the windows.
class ProgressTicker {
public:
    using Emit = std::function<void(const ContentProgress&)>;
    static ProgressTicker start(App& app, TickerJob job, Emit emit = {});
    ProgressTicker(ProgressTicker&&) noexcept = default;
    ProgressTicker& operator=(ProgressTicker&&) noexcept = default;
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;
    ~ProgressTicker() { stop(); }

    void stop();

private:
    struct Run {
        CancelToken token;
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
    };
    explicit ProgressTicker(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    std::shared_ptr<Run> run_;
};

}  // namespace orvex
