/*
 * Counts written bytes under a mutex and has one worker flush the volume whenever a step's worth
 * has gathered. Writers only set a flag and wake it.
 */
#include "platform/flush_ahead.hpp"

namespace orvex {

// A step of 0 becomes 1, otherwise even a write of no bytes would ask for a flush.
FlushAhead::FlushAhead(FileSystem& fs, std::filesystem::path folder, std::uint64_t step)
    : fs_(fs), folder_(std::move(folder)), step_(step == 0 ? 1 : step),
      worker_([this](std::stop_token stop) { work(std::move(stop)); }) {}

FlushAhead::~FlushAhead() {
    worker_.request_stop();  // wakes the wait through its stop token
    worker_.join();
}

void FlushAhead::request_locked() {
    // The surplus is dropped: 20 MiB twice against a step of 32 MiB requests one flush and
    // restarts at 0, not 8.
    unflushed_ = 0;
    requested_ = true;
    wake_.notify_one();
}

void FlushAhead::wrote(std::uint64_t bytes) {
    std::lock_guard lock(m_);
    // Stops at the maximum, since wrapping round would lose a due flush.
    unflushed_ = bytes > UINT64_MAX - unflushed_ ? UINT64_MAX : unflushed_ + bytes;
    if (unflushed_ >= step_) request_locked();
}

void FlushAhead::finished() {
    std::lock_guard lock(m_);
    if (unflushed_ > 0) request_locked();
}

void FlushAhead::work(std::stop_token stop) {
    std::unique_lock lock(m_);
    while (wake_.wait(lock, stop, [&] { return requested_; }) && !stop.stop_requested()) {
        // Cleared before unlocking, so a request made during the flush survives and brings one
        // more round.
        requested_ = false;
        lock.unlock();
        fs_.sync_volume_ahead(folder_);
        lock.lock();
    }
}

}  // namespace orvex
