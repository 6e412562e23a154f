/*
 * Runs a piece of test work in a forked child under kernel limits and turns the way the child ends
 * into a gtest result. The child of run_in_child hands its body to run_child, which converts a
 * returned value or an exception into a ChildExit code and leaves; the parent reads an optional
 * ratio from a pipe and then reaps the child. runs_within and grows_linearly supply the body that
 * sets the limits and does the work, look first for the endings particular to them, and leave the
 * rest to judge. The limits are set inside the child, so the test process keeps its own.
 */
#include "support/bounded_work.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <limits>
#include <new>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {
namespace {

// 1 is not used, so work that itself calls exit(1) reaches the default branch of judge. So does
// kThrew, which is reported as status 4.
enum ChildExit { kRight = 0, kWrong = 2, kOutOfMemory = 3, kThrew = 4, kGrewTooFast = 5, kUnmeasurable = 6 };

// The first field of statm is the total virtual size in pages, the quantity RLIMIT_AS caps. With
// 4096-byte pages, 50000 pages make 204800000 bytes.
std::size_t address_space_in_use() {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The limit applies to the whole address space, not to its growth, so what the child inherited
// from the test process is added first. Past it allocations fail, and operator new throws
// std::bad_alloc.
void limit_memory(std::size_t extra) {
    const auto memory = static_cast<rlim_t>(address_space_in_use() + extra);
    rlimit memory_limit{memory, memory};
    setrlimit(RLIMIT_AS, &memory_limit);
}

// Stops the child with SIGXCPU once it has used `seconds` more processor time.
void limit_processor_time(double seconds) {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const double so_far = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                          static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    // RLIMIT_CPU takes whole seconds counted from the start of the process, so the time already
    // used is added and the sum rounded up: 0.3 s used and 10 s more give 11.
    const auto limit = static_cast<rlim_t>(std::ceil(so_far + seconds));
    rlimit cpu_limit{limit, limit + 5};
    setrlimit(RLIMIT_CPU, &cpu_limit);
}

// User and system time of all threads of the process; time spent sleeping or waiting does not
// count.
double processor_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Nothing may unwind out of here: the child is a copy of the test process and would carry on with
// the rest of the tests.
template <class Body>
[[noreturn]] void run_child(Body body) {
    int code = kThrew;
    try {
        code = body();
    } catch (const std::bad_alloc&) {
        code = kOutOfMemory;
    } catch (...) {
        code = kThrew;
    }
    // exit() would run static destructors and flush stdio buffers copied from the parent,
    // repeating its output.
    _exit(code);
}

// The least processor time of up to `tries` runs, stopping early at one within
// `enough`; a negative time when a run's result was wrong. With `stop_past_enough`,
// a run that takes twice `enough` (and a second) ends the child: a run slowed by
// noise is tried again, work that grows too fast is not waited for.
double least_time(const std::function<bool()>& work, int tries, double enough, bool stop_past_enough) {
    // Infinity lets the first run happen whatever `enough` is. With `enough` 0, all tries are used
    // unless a run measures as 0.
    double least = std::numeric_limits<double>::infinity();
    for (int i = 0; i < tries && least > enough; ++i) {
        if (stop_past_enough) limit_processor_time(2 * enough + 1);
        const double start = processor_seconds();
        if (!work()) return -1;
        least = std::min(least, processor_seconds() - start);
    }
    return least;
}

struct ChildOutcome {
    int status = 0;
    double ratio = 0;  // what the child reported, if anything
};

// Success means only that the child was started and reaped; how it ended is in outcome.status. The
// body gets the write end of the pipe.
template <class Body>
::testing::AssertionResult run_in_child(Body body, ChildOutcome& outcome) {
    int report[2];
    if (pipe(report) != 0) return ::testing::AssertionFailure() << "pipe failed";
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) {
        close(report[0]);
        run_child([&] { return body(report[1]); });
    }
    // Must come before the read: while the parent holds a write end, a child that dies without
    // reporting would never show as end of file, and the read would block for good.
    close(report[1]);
    double ratio = 0;
    // A child that reports nothing gives a short read when it ends, and outcome.ratio stays 0.
    if (read(report[0], &ratio, sizeof ratio) == static_cast<ssize_t>(sizeof ratio)) outcome.ratio = ratio;
    close(report[0]);
    while (waitpid(child, &outcome.status, 0) < 0)
        if (errno != EINTR) return ::testing::AssertionFailure() << "waitpid failed";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult judge(int status, std::size_t extra_memory) {
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
            case kRight: return ::testing::AssertionSuccess();
            case kWrong: return ::testing::AssertionFailure() << "the work finished with a wrong result";
            case kOutOfMemory:
                // Bytes to MiB: 1 << 30 is shown as 1024.
                return ::testing::AssertionFailure() << "the work needed more than " << (extra_memory >> 20) << " MiB";
            case kUnmeasurable: return ::testing::AssertionFailure() << "the work on the smaller input took no measurable time";
            default: return ::testing::AssertionFailure() << "the work ended with status " << WEXITSTATUS(status);
        }
    }
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (signal == SIGALRM) return ::testing::AssertionFailure() << "the work did not finish";
    // std::bad_alloc thrown where no exception may pass (a destructor, say) ends in abort().
    if (signal == SIGABRT)
        return ::testing::AssertionFailure() << "the work aborted, as when it needs more than " << (extra_memory >> 20)
                                             << " MiB where it cannot throw";
    return ::testing::AssertionFailure() << "the work ended by signal " << signal;
}

::testing::AssertionResult result_only(const std::function<bool()>& work) {
    // Runs in the test process itself, with no limit and no child, so an exception from the work
    // reaches the calling test.
    if (work()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the work finished with a wrong result";
}

}  // namespace

::testing::AssertionResult runs_within(const WorkBound& bound, const std::function<bool()>& work) {
    if (!kBoundsMeasured) return result_only(work);
    ChildOutcome outcome;
    auto started = run_in_child(
        [&](int) {
            // For a bound of 10 s, a child that has used a few milliseconds gets a limit of 11 s,
            // and the alarm comes after 160 s of wall time.
            limit_processor_time(static_cast<double>(bound.cpu.count()));
            limit_memory(bound.extra_memory);
            // A child that waits instead of working still ends, well after its processor time would have.
            alarm(static_cast<unsigned>(bound.cpu.count() * 10 + 60));
            return work() ? kRight : kWrong;
        },
        outcome);
    if (!started) return started;
    // Handled here because judge would give only the signal's number.
    if (WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGXCPU)
        return ::testing::AssertionFailure() << "the work used more than " << bound.cpu.count() << " s of processor time";
    return judge(outcome.status, bound.extra_memory);
}

::testing::AssertionResult grows_linearly(const SizedWork& work_of_size, std::size_t small, std::size_t extra_memory) {
    if (!kBoundsMeasured) return result_only(work_of_size(small));
    ChildOutcome outcome;
    auto started = run_in_child(
        [&](int report) {
            // Set before either input is made, so the inputs count towards the extra memory as
            // well as the work.
            limit_memory(extra_memory);
            alarm(240);  // a guard against a child that waits instead of working
            double small_time = 0;
            {
                // The scope frees the small input before the large one is built, so the two do not
                // share the memory limit.
                const auto work = work_of_size(small);
                // There is no time yet to derive a processor limit from, so only the alarm guards
                // these runs.
                small_time = least_time(work, 3, 0, false);
            }
            if (small_time < 0) return kWrong;
            // A clock too coarse to see the small run would make any ratio look fine.
            if (small_time <= 0) return kUnmeasurable;
            const auto work = work_of_size(small * kGrowthFactor);
            // A small run of 0.01 s allows 0.8 s for the large one. One large run within that
            // settles the matter without further tries.
            const double allowed = small_time * kLinearTimeRatioLimit;
            const double large_time = least_time(work, 3, allowed, true);
            if (large_time < 0) return kWrong;
            // Sent before the exit code so the parent can name the figure: 0.9 s against 0.01 s
            // reports 90 and ends as kGrewTooFast.
            const double ratio = large_time / small_time;
            (void)!write(report, &ratio, sizeof ratio);
            return ratio <= kLinearTimeRatioLimit ? kRight : kGrewTooFast;
        },
        outcome);
    if (!started) return started;
    const int status = outcome.status;
    // SIGXCPU counts as growth because the body sets a processor limit only for the larger input.
    // A child stopped that way has written no ratio, hence the second message.
    if ((WIFEXITED(status) && WEXITSTATUS(status) == kGrewTooFast) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
        auto failure = ::testing::AssertionFailure() << "the work on an input " << kGrowthFactor << " times as large took ";
        if (outcome.ratio > 0) return failure << outcome.ratio << " times as long";
        return failure << "more than " << kLinearTimeRatioLimit << " times as long (stopped)";
    }
    return judge(status, extra_memory);
}

}  // namespace orvex::test
