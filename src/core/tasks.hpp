#pragma once
// The worker pool that runs task commands and background loops.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex {

// Threads are created on demand up to a cap and kept for reuse. Task bodies
// block (disk, network, credential store), so a long-lived task such as the live
// stream must never starve the others: the cap is far above what the page runs at once.
class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads = 64);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> job);
    // Blocks until no job is queued or running.
    void wait_idle();

private:
    void worker();

    std::mutex m_;
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t max_threads_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

// Blocking file, archive and credential work. Task commands already run on pool
// threads that may block, so the work runs on the calling thread.
template <class F>
auto spawn_blocking(F&& f) -> decltype(f()) {
    return std::forward<F>(f)();
}

}  // namespace orvex
