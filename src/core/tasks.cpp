#include "core/tasks.hpp"

namespace orvex {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> job) {
    std::lock_guard l(m_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
        work_cv_.notify_one();
        return;
    }
    threads_.emplace_back([this] { worker(); });
}

void TaskPool::wait_idle() {
    std::unique_lock l(m_);
    idle_cv_.wait(l, [&] { return queue_.empty() && running_ == 0; });
}

void TaskPool::worker() {
    std::unique_lock l(m_);
    while (true) {
        ++idle_;
        work_cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        l.unlock();
        job();
        l.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
    }
}

}  // namespace orvex
