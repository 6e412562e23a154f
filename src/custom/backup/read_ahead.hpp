#pragma once
// Work on a list done by worker threads ahead of one consumer that takes the
// outcomes in list order: a backup's small files deflated ahead of the archive
// writer, a restore's small members inflated ahead of the extraction.
//
// The consumer's thread prepares each item itself, in order (so every file-system
// call stays on it): an item either has its outcome at once, or becomes a job for
// the workers, charged with the bytes it will hold. How far ahead it prepares is
// bounded by a count of jobs and by those bytes, so the list's size never sets the
// memory used; the item the consumer asks for is always prepared.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace orvex {

struct ReadAheadLimits {
    std::size_t jobs;     // jobs queued or done and not yet taken
    std::uint64_t bytes;  // what those jobs are charged with
};

template <class Job, class Outcome>
class ReadAhead {
public:
    struct Queued {
        Job job;
        std::uint64_t bytes;  // charged against the limit until the outcome is taken
    };
    using Prepared = std::variant<Outcome, Queued>;
    // Runs on the consumer's thread, without the lock, once per item in list order.
    using Prepare = std::function<Prepared(std::size_t index)>;
    // Does one worker's jobs; whatever it keeps between jobs lives in it.
    using Work = std::function<Outcome(Job& job)>;
    // Called once on each worker thread as it starts.
    using MakeWork = std::function<Work()>;

    ReadAhead(std::size_t count, ReadAheadLimits limits, std::size_t workers, Prepare prepare, MakeWork make_work)
        : limits_(limits), prepare_(std::move(prepare)), make_work_(std::move(make_work)), slots_(count) {
        if (count == 0) return;
        for (std::size_t i = 0; i < std::clamp<std::size_t>(workers, 1, count); ++i)
            workers_.emplace_back([this] { work(); });
    }

    // Stops the workers; jobs not yet done and outcomes not yet taken are dropped.
    ~ReadAhead() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        job_ready_.notify_all();
        workers_.clear();  // joins
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Item `index`'s outcome, waiting for its worker. Called once per item, in order.
    Outcome take(std::size_t index) {
        prepare_ahead(index);
        std::unique_lock lock(m_);
        Slot& slot = slots_[index];
        if (!slot.outcome) {
            awaited_ = index;
            slot_done_.wait(lock, [&] { return slot.outcome.has_value(); });
            awaited_.reset();
        }
        held_bytes_ -= slot.charged;
        if (slot.queued) --held_jobs_;
        slot.queued = false;
        slot.charged = 0;
        Outcome outcome = std::move(*slot.outcome);
        slot.outcome.reset();
        lock.unlock();
        // Room freed: the next items can start while this one is used.
        prepare_ahead(index);
        return outcome;
    }

private:
    struct Slot {
        bool queued = false;        // handed to a worker, counted against the limits
        std::uint64_t charged = 0;  // bytes counted against the limit
        std::optional<Outcome> outcome;
    };
    struct Entry {
        std::size_t index;
        Job job;
    };

    // Only the consumer's thread prepares, so the lock is not held across a preparation.
    void prepare_ahead(std::size_t up_to_at_least) {
        while (next_to_prepare_ < slots_.size()) {
            const std::size_t i = next_to_prepare_;
            {
                std::lock_guard lock(m_);
                const bool room = held_jobs_ < limits_.jobs && held_bytes_ < limits_.bytes;
                if (i > up_to_at_least && !room) return;
            }
            ++next_to_prepare_;
            Prepared prepared = prepare_(i);
            if (auto* queued = std::get_if<Queued>(&prepared)) {
                {
                    std::lock_guard lock(m_);
                    slots_[i].queued = true;
                    slots_[i].charged = queued->bytes;
                    held_bytes_ += queued->bytes;
                    ++held_jobs_;
                    jobs_.push_back({i, std::move(queued->job)});
                }
                // One job wakes one worker: waking them all for each would cost more than the work.
                job_ready_.notify_one();
                continue;
            }
            std::lock_guard lock(m_);
            slots_[i].outcome.emplace(std::move(std::get<Outcome>(prepared)));
        }
    }

    void work() {
        Work run = make_work_();
        for (;;) {
            std::optional<Entry> entry;
            {
                std::unique_lock lock(m_);
                job_ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                entry.emplace(std::move(jobs_.front()));
                jobs_.pop_front();
            }
            Outcome outcome = run(entry->job);
            bool awaited = false;
            {
                std::lock_guard lock(m_);
                slots_[entry->index].outcome.emplace(std::move(outcome));
                awaited = awaited_ == entry->index;
            }
            if (awaited) slot_done_.notify_one();
        }
    }

    const ReadAheadLimits limits_;
    const Prepare prepare_;
    const MakeWork make_work_;

    std::mutex m_;
    std::condition_variable job_ready_;
    std::condition_variable slot_done_;
    std::deque<Entry> jobs_;
    std::vector<Slot> slots_;
    std::size_t next_to_prepare_ = 0;
    std::uint64_t held_bytes_ = 0;
    std::size_t held_jobs_ = 0;
    // The item the consumer waits for, if it waits: only then is it woken.
    std::optional<std::size_t> awaited_;
    bool stopping_ = false;
    std::vector<std::jthread> workers_;  // last: the threads start once all else is there
};

}  // namespace orvex
