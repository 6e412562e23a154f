#include "support/bounded_work.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <new>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {
namespace {

enum ChildExit { kRight = 0, kWrong = 2, kOutOfMemory = 3, kThrew = 4 };

std::size_t address_space_in_use() {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void run_child(const WorkBound& bound, const std::function<bool()>& work) {
    const auto cpu = static_cast<rlim_t>(bound.cpu.count());
    rlimit cpu_limit{cpu, cpu + 5};
    setrlimit(RLIMIT_CPU, &cpu_limit);
    const auto memory = static_cast<rlim_t>(address_space_in_use() + bound.extra_memory);
    rlimit memory_limit{memory, memory};
    setrlimit(RLIMIT_AS, &memory_limit);
    // A child that waits instead of working still ends, well after its processor time would have.
    alarm(static_cast<unsigned>(cpu * 10 + 60));
    int code = kThrew;
    try {
        code = work() ? kRight : kWrong;
    } catch (const std::bad_alloc&) {
        code = kOutOfMemory;
    } catch (...) {
        code = kThrew;
    }
    _exit(code);
}

}  // namespace

::testing::AssertionResult runs_within(const WorkBound& bound, const std::function<bool()>& work) {
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) run_child(bound, work);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return ::testing::AssertionFailure() << "waitpid failed";
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
            case kRight: return ::testing::AssertionSuccess();
            case kWrong: return ::testing::AssertionFailure() << "the work finished with a wrong result";
            case kOutOfMemory:
                return ::testing::AssertionFailure() << "the work needed more than " << (bound.extra_memory >> 20) << " MiB";
            default: return ::testing::AssertionFailure() << "the work ended with status " << WEXITSTATUS(status);
        }
    }
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (signal == SIGXCPU) return ::testing::AssertionFailure() << "the work used more than " << bound.cpu.count() << " s of processor time";
    if (signal == SIGALRM) return ::testing::AssertionFailure() << "the work did not finish";
    return ::testing::AssertionFailure() << "the work ended by signal " << signal;
}

}  // namespace orvex::test
