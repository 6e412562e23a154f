// The progress reporter's rules: counts move forward, steps are spaced by the gap
// (a stage's last step always goes out), and the final record goes out once.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/progress_reporter.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Record {
    std::string what;
    std::uint64_t done = 0;
    bool operator==(const Record&) const = default;
    friend void PrintTo(const Record& r, std::ostream* os) { *os << r.what << " " << r.done; }
};

struct Reporting {
    std::vector<Record> sent;
    Clock::time_point now{};
    ProgressReporter<Record> reporter;

    explicit Reporting(std::chrono::milliseconds gap)
        : reporter([this](const Record& r) { sent.push_back(r); }, gap, [this] { return now; }) {}

    void step(std::uint64_t done, bool last = false) {
        reporter.step(done, last, [&] { return Record{"step", done}; });
    }
};

TEST(ProgressReporterTest, StepsAreSpacedByTheGapAndTheLastAlwaysGoesOut) {
    Reporting r(200ms);
    r.reporter.begin({"staging", 0});
    r.now += 100ms;
    r.step(1);  // too soon
    r.now += 100ms;
    r.step(2);  // 200 ms after the stage began
    r.now += 50ms;
    r.step(3);  // too soon
    r.now += 10ms;
    r.step(4, /*last=*/true);
    EXPECT_EQ(r.sent, (std::vector<Record>{{"staging", 0}, {"step", 2}, {"step", 4}}));
}

TEST(ProgressReporterTest, CountsOnlyMoveForwardWithinAStageAndStartAfreshAtTheNext) {
    Reporting r(kEveryStep);
    for (std::uint64_t done : std::vector<std::uint64_t>{0, 25, 25, 10, 30}) r.step(done);
    r.step(30, /*last=*/true);  // a repeated last step is still a step back
    r.reporter.begin({"verifying", 0});
    r.step(1);
    EXPECT_EQ(r.sent, (std::vector<Record>{{"step", 0}, {"step", 25}, {"step", 30}, {"verifying", 0}, {"step", 1}}));
}

TEST(ProgressReporterTest, TheFinalRecordGoesOutOnceAndNothingFollowsIt) {
    Reporting r(kEveryStep);
    r.reporter.begin({"fetching", 0});
    r.reporter.send_paced({"downloading", 5});
    r.reporter.finish({"done", 9});
    r.reporter.finish({"failed", 0});
    r.reporter.send_paced({"downloading", 6});
    r.reporter.begin({"installing", 0});
    r.step(10, /*last=*/true);
    EXPECT_EQ(r.sent, (std::vector<Record>{{"fetching", 0}, {"downloading", 5}, {"done", 9}}));
}

}  // namespace
}  // namespace orvex
