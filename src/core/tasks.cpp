/*
 * Runs queued jobs on threads that are started on demand and end after idling for the linger time.
 * spawn queues a job, then wakes an idle worker or starts a new one; worker takes jobs from the
 * front and runs them outside the lock. One mutex guards the queue, the thread map and the
 * counters. PoolJob adds a shared outcome slot that the job fills and wait reads.
 */
#include "core/tasks.hpp"

namespace orvex {

TaskPool::TaskPool(std::chrono::milliseconds linger) : linger_(linger) {}

TaskPool::~TaskPool() {
    std::vector<std::thread> to_join;
    {
        std::lock_guard l(m_);
        stopping_ = true;
        // Joining happens after the lock is released, because a worker needs it to leave its loop.
        // A worker returns only on an empty queue, so jobs already queued still run.
        for (auto& [id, t] : threads_) to_join.push_back(std::move(t));
        threads_.clear();
        retired_.clear();
    }
    work_cv_.notify_all();
    for (auto& t : to_join) t.join();
}

void TaskPool::reap_retired_locked(std::vector<std::thread>& out) {
    for (auto id : retired_) {
        auto it = threads_.find(id);
        if (it == threads_.end()) continue;
        out.push_back(std::move(it->second));
        threads_.erase(it);
    }
    retired_.clear();
}

void TaskPool::spawn(std::function<void()> job) {
    std::vector<std::thread> finished;
    {
        std::lock_guard l(m_);
        reap_retired_locked(finished);
        queue_.push_back(std::move(job));
        // The new job is already counted here. With one idle thread and one job still unclaimed, a
        // second spawn finds 1 >= 2 false and starts a thread.
        if (idle_ >= queue_.size()) {
            work_cv_.notify_one();
        } else {
            // The new thread blocks on m_ until spawn lets go, so its id is in threads_ before it
            // can retire.
            std::thread t([this] { worker(); });
            auto id = t.get_id();
            threads_.emplace(id, std::move(t));
        }
    }
    // A retired thread has left its loop; joining it only collects it.
    for (auto& t : finished) t.join();
}

void TaskPool::wait_idle() {
    std::unique_lock l(m_);
    idle_cv_.wait(l, [&] { return queue_.empty() && running_ == 0; });
}

std::size_t TaskPool::thread_count() const {
    std::lock_guard l(m_);
    return threads_.size() - retired_.size();
}

void TaskPool::worker() {
    std::unique_lock l(m_);
    while (true) {
        ++idle_;
        bool woken = work_cv_.wait_for(l, linger_, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) {
            // Stopping, or idle for the whole linger: this thread ends. The
            // destructor joins it, or the next spawn collects it.
            if (!woken && !stopping_) retired_.push_back(std::this_thread::get_id());
            return;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        l.unlock();
        job();
        job = nullptr;  // the job's captures die outside the lock too
        l.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
    }
}

PoolJob::PoolJob(TaskPool& pool, std::function<Status()> job) : state_(std::make_shared<State>()) {
    auto finish = [](State& state, Status outcome) {
        {
            std::lock_guard l(state.m);
            state.outcome = std::move(outcome);
        }
        state.cv.notify_all();
    };
    try {
        // The job holds its own reference to the state, and a failed spawn fills the same slot, so
        // wait returns in both cases.
        pool.spawn([state = state_, job = std::move(job), finish] {
            Status outcome;
            try {
                outcome = job();
            } catch (const std::exception& e) {
                outcome = fail(err::Join{e.what()});
            }
            finish(*state, std::move(outcome));
        });
    } catch (const std::exception& e) {
        finish(*state_, fail(err::Join{e.what()}));
    }
}

PoolJob::~PoolJob() { (void)wait(); }

Status PoolJob::wait() {
    std::unique_lock l(state_->m);
    state_->cv.wait(l, [&] { return state_->outcome.has_value(); });
    return *state_->outcome;
}

}  // namespace orvex
