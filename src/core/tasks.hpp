#pragma once
// The worker pool that runs task commands and background loops.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace orvex {

// Task bodies block (disk, network, the credential store) and some wait on work
// they hand back to the pool (an install waits on its downloads). A fixed number of
// threads could therefore be filled by slow requests or by waiters whose sub-work
// sits in the queue behind them, and then nothing else would be answered. So a job
// never queues behind busy threads: it goes to an idle thread or to a new one.
// Threads left idle for `linger` end, so the pool shrinks back after a burst.
class TaskPool {
public:
    explicit TaskPool(std::chrono::milliseconds linger = std::chrono::seconds(30));
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> job);
    // Blocks until no job is queued or running.
    void wait_idle();
    // Threads alive now (running a job or idle).
    std::size_t thread_count() const;

private:
    void worker();
    void reap_retired_locked(std::vector<std::thread>& out);

    mutable std::mutex m_;
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::unordered_map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> retired_;
    std::chrono::milliseconds linger_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

// One job on the pool whose outcome its owner collects. The owner waits for it
// at the latest when it goes, so the job never outlives what it works on. A job
// that throws, or finds no thread, ends as TASK.
class PoolJob {
public:
    PoolJob(TaskPool& pool, std::function<Status()> job);
    ~PoolJob();
    PoolJob(const PoolJob&) = delete;
    PoolJob& operator=(const PoolJob&) = delete;

    // Waits for the job's end; every call returns its outcome.
    Status wait();

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Status> outcome;
    };
    std::shared_ptr<State> state_;
};

// Blocking file, archive and credential work. Task commands run on pool threads
// that may block (the pool adds a thread rather than queue behind them), so the
// work needs no thread of its own: it runs on the caller's, and the call marks
// where a task blocks.
template <class F>
auto run_on_calling_thread(F&& f) -> decltype(f()) {
    return std::forward<F>(f)();
}

// As run_on_calling_thread, for work that returns a Result: a throw (a library's exception, out of
// memory) ends as TASK for this operation alone instead of taking the worker down.
template <class F>
auto run_blocking(F&& f) -> std::invoke_result_t<F&> {
    try {
        return run_on_calling_thread(f);
    } catch (const std::exception& e) {
        return fail(err::Join{e.what()});
    }
}

}  // namespace orvex
