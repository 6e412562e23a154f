#include <gtest/gtest.h>

#include <thread>

#include "content/progress_ticker.hpp"
#include "content_fixture.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock that moves only when the ticker waits; each wait runs the next step
// of a script (which may change the counters or cancel) and advances time.
class ScriptedClock final : public TickerClock {
public:
    std::function<void(int wait_number)> on_wait;
    Clock::time_point now() override { return now_; }
    bool wait(const CancelToken& token, std::chrono::milliseconds period) override {
        if (on_wait) on_wait(++waits_);
        if (token.is_cancelled()) return true;
        now_ += period;
        return false;
    }

private:
    Clock::time_point now_{};
    int waits_ = 0;
};

struct TickerRun {
    std::shared_ptr<DownloadCounters> counters = std::make_shared<DownloadCounters>();
    std::vector<ContentProgress> events;
    CancelToken token;
    ScriptedClock clock;

    void go(std::uint64_t bytes_total = 1000, std::uint64_t files_total = 3) {
        TickerJob job{"maps", counters, bytes_total, files_total};
        run_progress_ticker(job, token, clock, [&](const ContentProgress& p) { events.push_back(p); });
    }
};

TEST(ProgressTickerTest, FirstRecordAtOnceWithResumedBytesButNoRate) {
    TickerRun r;
    r.counters->bytes_done = 400;
    r.counters->resumed_bytes = 400;
    r.counters->files_done = 1;
    r.clock.on_wait = [&](int) { r.token.cancel(); };
    r.go();
    ASSERT_EQ(r.events.size(), 1u);
    ContentProgress expected = new_content_progress("maps", ContentPhase::Downloading);
    expected.bytesDone = 400;
    expected.bytesTotal = 1000;
    expected.filesDone = 1;
    expected.filesTotal = 3;
    EXPECT_EQ(r.events[0], expected);
    EXPECT_EQ(content_progress_json(r.events[0]).dump(),
              R"({"key":"maps","phase":"downloading","bytesDone":400,"bytesTotal":1000,"filesDone":1,"filesTotal":3,"bytesPerSec":0,"message":null})");
}

TEST(ProgressTickerTest, RateCountsTransferredBytesOnlyAndFallsToZeroOnAStall) {
    TickerRun r;
    r.clock.on_wait = [&](int n) {
        if (n <= 5) r.counters->bytes_done += 200;  // 1,000 bytes per second
        if (n == 6) {
            // A resumed ".part" adds bytes that were not transferred now; then the download stalls.
            r.counters->bytes_done += 50'000;
            r.counters->resumed_bytes += 50'000;
        }
        if (n == 25) r.token.cancel();
    };
    r.go();
    ASSERT_EQ(r.events.size(), 25u);
    std::vector<std::uint64_t> rates;
    for (const auto& e : r.events) rates.push_back(e.bytesPerSec);
    EXPECT_EQ(rates[0], 0u);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(rates[i], 1000u) << i;
    EXPECT_EQ(r.events[6].bytesDone, 51'000u);
    for (std::size_t i = 6; i < rates.size(); ++i) EXPECT_LT(rates[i], rates[i - 1] + (rates[i - 1] == 0)) << i;
    // The newest fifteen samples all carry the same count from the 20th record on.
    EXPECT_GT(rates[18], 0u);
    EXPECT_EQ(rates[19], 0u);
    EXPECT_EQ(rates.back(), 0u);
}

TEST(ProgressTickerTest, ATakeBackLowersBytesDoneAndTheRateStopsAtZero) {
    TickerRun r;
    r.counters->bytes_done = 1000;
    r.clock.on_wait = [&](int n) {
        if (n == 1) counter_take_back(r.counters->bytes_done, 600);
        if (n == 2) counter_take_back(r.counters->bytes_done, 5000);  // saturates
        if (n == 3) r.token.cancel();
    };
    r.go();
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1].bytesDone, 400u);
    EXPECT_EQ(r.events[1].bytesPerSec, 0u);
    EXPECT_EQ(r.events[2].bytesDone, 0u);
    EXPECT_EQ(r.events[2].bytesPerSec, 0u);
}

TEST(ProgressTickerTest, RateWindowSaturatesAndNeverGoesNegative) {
    RateWindow w;
    const Clock::time_point t0{};
    EXPECT_EQ(w.add(t0, 100), 0u);
    EXPECT_EQ(w.add(t0, 200), 0u);  // no time passed
    EXPECT_EQ(w.add(t0 + 1ns, UINT64_MAX), UINT64_MAX);
    RateWindow back;
    back.add(t0, 500);
    EXPECT_EQ(back.add(t0 + 1s, 100), 0u);
    RateWindow earlier;
    earlier.add(t0 + 1s, 0);
    EXPECT_EQ(earlier.add(t0, 100), 0u);  // a clock that reads earlier
}

TEST(ProgressTickerTest, StopEndsItAtOnceWithoutALastRecordAndWaitsForIt) {
    test::ContentCore c;
    auto counters = std::make_shared<DownloadCounters>();
    auto started = Clock::now();
    auto ticker = ProgressTicker::start(c.core.app(), TickerJob{"maps", counters, 10, 1});
    ASSERT_TRUE(test::wait_until([&] { return c.progress().size() >= 2; }));
    ticker.stop();
    const std::size_t after_stop = c.progress().size();
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(c.progress().size(), after_stop);
    for (const auto& p : c.progress()) EXPECT_EQ(p["phase"], "downloading");
    EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace orvex
