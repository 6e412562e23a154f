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

#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "custom/backup/backup_file_list.hpp"
#include "custom/backup/read_ahead.hpp"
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
        UniqueFd fd;
        std::uint64_t expected;  // the size the file had when opened
    };
    using Ahead = ReadAhead<Job, AheadResult>;

    Ahead::Prepared open_file(std::size_t index);
    static AheadResult deflate_file(Job& job, RawDeflater& deflater);

    FileSystem& fs_;
    const std::vector<BackupItem>& items_;
    std::vector<bool> candidates_;
    Ahead ahead_;  // last: its workers start as it is made
};

}  // namespace orvex
