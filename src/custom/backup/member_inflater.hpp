#pragma once
// The small file members of a backup read and checked on worker threads ahead of the
// extraction. Each worker reads the archive through a handle of its own (positioned
// reads on one shared descriptor, so no handle moves another's place), inflates a
// member into memory and lets libzip hold it to its CRC-32; the extraction then writes
// it with one call. Creating folders and files stays on the extraction's thread, in
// member order, and what is read ahead is bounded by a count of members and by bytes.

#include <cstdint>
#include <string>
#include <vector>

#include <zip.h>

#include "core/error.hpp"
#include "custom/backup/read_ahead.hpp"

namespace orvex {

// Members declared up to this size are read ahead; larger ones are streamed.
inline constexpr std::uint64_t kInflateAheadLimit = 4 << 20;

// A read-only libzip source over `fd` (which must outlive it) that reads with pread(2).
zip_source_t* positioned_read_source(int fd, zip_error_t* error);

struct InflateTask {
    zip_uint64_t index;      // the member
    std::uint64_t declared;  // its size, as the first pass read it
    std::string name;        // for messages
};

class MemberInflater {
public:
    // `tasks` in member order; `archive_fd` is the archive, open for reading.
    MemberInflater(int archive_fd, std::vector<InflateTask> tasks, std::size_t workers);
    // Stops the workers; what they hold is freed.
    ~MemberInflater();
    MemberInflater(const MemberInflater&) = delete;
    MemberInflater& operator=(const MemberInflater&) = delete;

    // Task `position`'s bytes (exactly its declared size), waiting for its worker.
    // Called once per task, in order. ZIP when the member cannot be opened, INVALID when
    // its data differs from its declared size or fails its CRC-32, IO for a damaged
    // stream or a failed read.
    Result<std::vector<unsigned char>> take(std::size_t position);

private:
    using Ahead = ReadAhead<std::size_t, Result<std::vector<unsigned char>>>;

    // The function that inflates members through a libzip handle of the calling worker's own.
    Ahead::Work open_worker_archive() const;

    int fd_;
    std::vector<InflateTask> tasks_;
    Ahead ahead_;  // last: its workers start as it is made
};

}  // namespace orvex
