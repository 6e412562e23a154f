#pragma once
// Flushes of a volume on a worker while many files are being written to it, so
// that the one checked flush at the end (sync_volume) waits only for the last
// stretch instead of for everything. On a disk with a write cache (a virtual
// disk, most SSDs) the data handed to the disk by start_writeback is only safe
// once the cache is flushed, and that flush takes as long as what the cache
// holds; a flush after every few tens of megabytes spreads that wait over the
// writing. These flushes are hints: their outcome is not looked at, and each
// runs on a handle of its own, so the checked flush still reports every
// write-back error.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/file_system.hpp"

namespace orvex {

class FlushAhead {
public:
    // Bytes written between two flushes.
    static constexpr std::uint64_t kDefaultStep = 32ull << 20;

    // `folder` lies on the volume being written.
    FlushAhead(FileSystem& fs, std::filesystem::path folder, std::uint64_t step = kDefaultStep);
    // No further flush starts; one under way is waited for.
    ~FlushAhead();
    FlushAhead(const FlushAhead&) = delete;
    FlushAhead& operator=(const FlushAhead&) = delete;

    // `bytes` more were written below the folder. From any thread; never waits
    // for a flush. Once a step's worth has gathered, a flush starts, or follows
    // the one under way (a single one, however many steps gathered meanwhile).
    void wrote(std::uint64_t bytes);
    // The writing is over: what was written since the last flush starts its
    // flush now, beside whatever the caller does before its checked flush.
    void finished();

private:
    void request_locked();
    void work(std::stop_token stop);

    FileSystem& fs_;
    const std::filesystem::path folder_;
    const std::uint64_t step_;
    std::mutex m_;
    std::condition_variable_any wake_;
    std::uint64_t unflushed_ = 0;
    bool requested_ = false;
    std::jthread worker_;  // last: started once everything it reads is set
};

}  // namespace orvex
