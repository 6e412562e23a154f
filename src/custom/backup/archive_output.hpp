#pragma once
// The file a new archive is written into, as a libzip source: every byte goes through
// an 8 KiB buffer and the file-system seam, and committing flushes the file to disk.
// libzip writes all member data while the archive is closed; a failing write keeps
// its system error here so that the caller reports it as the I/O failure it is.

#include <cstdint>
#include <optional>
#include <vector>

#include <zip.h>

#include "core/error.hpp"
#include "platform/file_system.hpp"

namespace orvex {

class ArchiveOutput {
public:
    // `fd` is an empty file open for writing; it stays the caller's.
    ArchiveOutput(FileSystem& fs, int fd);
    ~ArchiveOutput();
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // A new libzip source on this output (the archive that opens it owns the source;
    // this object must outlive the archive).
    zip_source_t* make_source(zip_error_t* error);

    // The first write, seek or flush that failed.
    const std::optional<SystemError>& failure() const { return failure_; }

private:
    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
    bool write(const void* data, std::size_t size);
    bool seek(std::uint64_t offset);
    bool flush();
    bool failed(SystemError error, int zip_code);

    // libzip goes back after each member to fill in its local header. When that header
    // is still in the buffer, the bytes are changed there and nothing is written twice.
    FileSystem& fs_;
    int fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;             // bytes in the buffer
    std::size_t cursor_ = 0;           // where the next write goes, in the buffer
    std::uint64_t buffer_offset_ = 0;  // where buffer_[0] goes in the file, also the file's own offset
    std::uint64_t length_ = 0;         // the file's length, counting what is buffered
    std::uint64_t unsynced_ = 0;       // bytes written since writeback was last started
    std::optional<SystemError> failure_;
    zip_error_t error_{};
};

}  // namespace orvex
