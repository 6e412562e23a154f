#pragma once
// Locks and cancellation shared by every subsystem.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>

namespace orvex {

// A readers-writer lock that favours writers: once a writer waits, new readers
// wait too and try_lock_shared fails. The window-close rule depends on that
// (a close during a settings save hides the window), and glibc's default favours readers.
class RwLock {
public:
    void lock_shared() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !writer_ && waiting_writers_ == 0; });
        ++readers_;
    }
    bool try_lock_shared() {
        std::lock_guard l(m_);
        if (writer_ || waiting_writers_ > 0) return false;
        ++readers_;
        return true;
    }
    void unlock_shared() {
        std::lock_guard l(m_);
        if (--readers_ == 0) cv_.notify_all();
    }
    void lock() {
        std::unique_lock l(m_);
        ++waiting_writers_;
        cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
        --waiting_writers_;
        writer_ = true;
    }
    bool try_lock() {
        std::lock_guard l(m_);
        if (writer_ || readers_ > 0) return false;
        writer_ = true;
        return true;
    }
    void unlock() {
        std::lock_guard l(m_);
        writer_ = false;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int readers_ = 0;
    int waiting_writers_ = 0;
    bool writer_ = false;
};

// A value behind an RwLock; the guards give access only while they hold the lock.
template <class T>
class RwLocked {
public:
    class ReadGuard {
    public:
        ReadGuard(std::shared_lock<RwLock> l, const T& v) : lock_(std::move(l)), value_(&v) {}
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

    private:
        std::shared_lock<RwLock> lock_;
        const T* value_;
    };
    class WriteGuard {
    public:
        WriteGuard(std::unique_lock<RwLock> l, T& v) : lock_(std::move(l)), value_(&v) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        std::unique_lock<RwLock> lock_;
        T* value_;
    };

    RwLocked() = default;
    explicit RwLocked(T v) : value_(std::move(v)) {}

    ReadGuard read() const { return ReadGuard(std::shared_lock<RwLock>(lock_), value_); }
    WriteGuard write() { return WriteGuard(std::unique_lock<RwLock>(lock_), value_); }
    std::optional<ReadGuard> try_read() const {
        std::shared_lock<RwLock> l(lock_, std::try_to_lock);
        if (!l.owns_lock()) return std::nullopt;
        return ReadGuard(std::move(l), value_);
    }
    // A copy taken under the reader lock.
    T snapshot() const { return *read(); }

private:
    mutable RwLock lock_;
    T value_{};
};

// A copyable cancellation token; all copies share one state.
class CancelToken {
public:
    CancelToken() : shared_(std::make_shared<Shared>()) {}

    void cancel() const {
        shared_->source.request_stop();
        std::lock_guard l(shared_->m);
        shared_->cv.notify_all();
    }
    bool is_cancelled() const { return shared_->source.stop_requested(); }
    std::stop_token stop_token() const { return shared_->source.get_token(); }

    // Sleeps for `d` or until cancelled; true when cancelled.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> d) const {
        std::unique_lock l(shared_->m);
        return shared_->cv.wait_for(l, shared_->source.get_token(), d, [] { return false; }) ||
               is_cancelled();
    }

    bool same_as(const CancelToken& other) const { return shared_ == other.shared_; }

private:
    struct Shared {
        std::stop_source source;
        std::mutex m;
        std::condition_variable_any cv;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvex
