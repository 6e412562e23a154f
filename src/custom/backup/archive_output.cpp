/*
 * Answers libzip's source commands by writing an archive through a memory buffer to a file
 * descriptor. Commands arrive at callback, which passes them to handle; write and seek move a
 * cursor in the buffer, and flush carries the buffered bytes to the file. The logical position is
 * buffer_offset_ plus cursor_. After a failure libzip gets -1 and asks for the error separately,
 * while the system error is kept for the caller.
 */
#include "custom/backup/archive_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "custom/backup/backup_format.hpp"

namespace orvex {

ArchiveOutput::ArchiveOutput(FileSystem& fs, int fd) : fs_(fs), fd_(fd), buffer_(kCopyBufferBytes) {
    zip_error_init(&error_);
}

ArchiveOutput::~ArchiveOutput() { zip_error_fini(&error_); }

// `this` travels as the source's user data, which callback casts back.
zip_source_t* ArchiveOutput::make_source(zip_error_t* error) { return zip_source_function_create(callback, this, error); }

zip_int64_t ArchiveOutput::callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<ArchiveOutput*>(self)->handle(data, length, command);
}

// Keeps the first system error for the caller, while error_ takes the latest one for libzip.
// Returning false lets a failing step return this call directly.
bool ArchiveOutput::failed(SystemError error, int zip_code) {
    zip_error_set(&error_, zip_code, error.code);
    if (!failure_) failure_ = std::move(error);
    return false;
}

namespace {
// The disk starts on the archive while it is still being written.
constexpr std::uint64_t kWritebackStep = 4 << 20;
}  // namespace

bool ArchiveOutput::flush() {
    if (used_ == 0) return true;
    if (auto r = write_all(fs_, fd_, buffer_.data(), used_); !r) return failed(r.error(), ZIP_ER_WRITE);
    // Taken before the counters are reset. With buffer_offset_ 1000, used_ 500 and cursor_ 30 it
    // is 1030; the write leaves the file at 1500, so the seek below goes back to 1030.
    const std::uint64_t position = buffer_offset_ + cursor_;
    buffer_offset_ += used_;
    unsynced_ += used_;
    used_ = cursor_ = 0;
    if (unsynced_ >= kWritebackStep) {
        fs_.start_writeback(fd_);
        unsynced_ = 0;
    }
    // A write that went back into the buffer goes on from there.
    if (position != buffer_offset_) {
        if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0)
            return failed(SystemError::from_errno(errno), ZIP_ER_SEEK);
        buffer_offset_ = position;
    }
    return true;
}

bool ArchiveOutput::write(const void* data, std::size_t size) {
    if (cursor_ + size > buffer_.size() && !flush()) return false;
    if (size >= buffer_.size()) {
        if (auto r = write_all(fs_, fd_, data, size); !r) return failed(r.error(), ZIP_ER_WRITE);
        buffer_offset_ += size;
        unsynced_ += size;
    } else {
        std::memcpy(buffer_.data() + cursor_, data, size);
        cursor_ += size;
        // After a step back, a write may end before the last buffered byte, so the larger value
        // stays; length_ follows the same rule.
        used_ = std::max(used_, cursor_);
    }
    length_ = std::max(length_, buffer_offset_ + cursor_);
    return true;
}

bool ArchiveOutput::seek(std::uint64_t offset) {
    // The end is included, since a write there simply appends. With buffer_offset_ 1000 and used_
    // 500, offsets 1000 to 1500 only move the cursor, and 1501 forces a flush.
    if (offset >= buffer_offset_ && offset <= buffer_offset_ + used_) {
        cursor_ = static_cast<std::size_t>(offset - buffer_offset_);
        return true;
    }
    if (!flush()) return false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failed(SystemError::from_errno(errno), ZIP_ER_SEEK);
    buffer_offset_ = offset;
    return true;
}

zip_int64_t ArchiveOutput::handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
        case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT: {
            // A new, empty archive.
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = 0;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:  // the unfinished file stays; nothing reads it
        case ZIP_SOURCE_REMOVE:
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_WRITE: return write(data, static_cast<std::size_t>(length)) ? static_cast<zip_int64_t>(length) : -1;
        case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(buffer_offset_ + cursor_);
        case ZIP_SOURCE_SEEK_WRITE: {
            // Turns libzip's relative request into an absolute offset, from the logical position
            // and a length that counts buffered bytes; the file itself may still be shorter.
            const zip_int64_t target =
                zip_source_seek_compute_offset(buffer_offset_ + cursor_, length_, data, length, &error_);
            if (target < 0) return -1;
            return seek(static_cast<std::uint64_t>(target)) ? 0 : -1;
        }
        case ZIP_SOURCE_COMMIT_WRITE: {
            // The buffer must reach the file first, or fsync would not cover its last bytes.
            if (!flush()) return -1;
            if (auto r = fs_.fsync(fd_); !r) {
                failed(r.error(), ZIP_ER_WRITE);
                return -1;
            }
            return 0;
        }
        // Hands libzip the codes that failed or the offset computation stored in error_.
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
        default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

}  // namespace orvex
