#pragma once
// The small files of a backup deflated on worker threads ahead of the archive writer.
// Deflate is most of a backup's processor time, and libzip runs it on the writer's
// one thread; here a worker reads a file, takes its CRC-32 and deflates it into
// memory, and libzip only copies those bytes in as the member's data.
//
// Every file-system call stays on the caller's thread and in list order: the caller
// opens each file (never through a link, never blocking on a FIFO) and hands the
// workers an open descriptor. How far ahead it opens is bounded by a count of files
// and by the bytes held in memory, so the archive's size never sets the memory used.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "custom/backup/backup_file_list.hpp"
#include "platform/file_system.hpp"

namespace orvex {

// Files up to this size are deflated ahead; larger ones libzip deflates as it writes.
inline constexpr std::uint64_t kDeflateAheadLimit = 4 << 20;

class RawDeflater;

struct DeflatedMember {
    std::vector<unsigned char> data;  // a raw deflate stream, as a ZIP member holds it
    std::uint64_t size = 0;           // the file's bytes
    std::uint32_t crc = 0;
};

// What became of one file: deflated, left to the writer, or failed with the action
// ("cannot read") and the system's error.
struct AheadResult {
    enum class State { Deflated, NotHere, Failed };
    State state = State::NotHere;
    DeflatedMember member;
    SystemError error;
};

class MemberDeflater {
public:
    // `candidates[i]` marks the items that are deflated (and not stored) in the archive.
    MemberDeflater(FileSystem& fs, const std::vector<BackupItem>& items, std::vector<bool> candidates,
                   std::size_t workers);
    // Stops the workers; the descriptors and data still held are closed and freed.
    ~MemberDeflater();
    MemberDeflater(const MemberDeflater&) = delete;
    MemberDeflater& operator=(const MemberDeflater&) = delete;

    // Item `index`'s outcome, waiting for its worker. Called in list order, once per
    // item; opens the files after it that the bounds allow.
    AheadResult take(std::size_t index);

private:
    struct Job {
        std::size_t index;
        UniqueFd fd;
        std::uint64_t expected;  // the size the file had when opened
    };
    struct Slot {
        bool done = false;
        bool queued = false;        // handed to a worker, counted against the bounds
        std::uint64_t charged = 0;  // bytes counted against the memory bound
        AheadResult result;
    };

    void open_ahead(std::size_t up_to_at_least);
    void work();
    static AheadResult deflate_file(Job& job, RawDeflater& deflater);

    FileSystem& fs_;
    const std::vector<BackupItem>& items_;
    std::vector<bool> candidates_;

    std::mutex m_;
    std::condition_variable job_ready_;
    std::condition_variable slot_done_;
    std::deque<Job> jobs_;
    std::vector<Slot> slots_;
    std::size_t next_to_open_ = 0;
    std::uint64_t held_bytes_ = 0;
    std::size_t held_files_ = 0;
    // The item the writer waits for, if it waits: only then is it woken.
    std::optional<std::size_t> awaited_;
    bool stopping_ = false;
    std::vector<std::jthread> workers_;
};

}  // namespace orvex
