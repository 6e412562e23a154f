/*
 * Walks a ZIP archive's central directory straight from the file and notes two kinds of entry:
 * names that hold a NUL byte, and entries whose offset does not lead to a local header signature.
 * The end record is searched for in the file's tail; its numbers, or those of the ZIP64 record
 * when a locator stands before it, bound a Cursor that hands out the entries in order. The local
 * signatures are read with separate pread calls, so they do not disturb the Cursor's buffer. Where
 * the directory cannot be followed the walk stops, and what was found until then is returned.
 */
#include "custom/backup/central_directory_audit.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

// Little-endian value of up to 8 bytes: 50 4b 05 06 gives 0x06054b50. The range is not checked
// here, so the caller must know that `s` holds `at + bytes` bytes.
std::uint64_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// All or nothing: a short read goes on where it stopped, and a file that ends before `size` bytes
// gives nullopt.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// Reads the directory front to back through a buffer of 64 KiB.
class Cursor {
public:
    Cursor(int fd, std::uint64_t offset, std::uint64_t end) : fd_(fd), offset_(offset), end_(end) {}

    std::optional<std::string> take(std::size_t size) {
        // offset_ never passes end_, so the subtraction cannot wrap.
        if (size > end_ - offset_) return std::nullopt;
        std::string out;
        out.reserve(size);
        while (out.size() < size) {
            if (pos_ == buffer_.size() && !refill()) return std::nullopt;
            const std::size_t n = std::min(size - out.size(), buffer_.size() - pos_);
            out.append(buffer_, pos_, n);
            pos_ += n;
            offset_ += n;
        }
        return out;
    }
    bool skip(std::uint64_t size) {
        if (size > end_ - offset_) return false;
        const std::uint64_t buffered = buffer_.size() - pos_;
        if (size <= buffered) {
            pos_ += static_cast<std::size_t>(size);
        } else {
            // With the buffer dropped, the next take refills from the new offset_, and the skipped
            // bytes beyond the buffer are not read.
            buffer_.clear();
            pos_ = 0;
        }
        offset_ += size;
        return true;
    }

private:
    bool refill() {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, end_ - offset_));
        auto bytes = read_at(fd_, offset_, want);
        if (!bytes || bytes->empty()) return false;
        buffer_ = std::move(*bytes);
        pos_ = 0;
        return true;
    }

    static constexpr std::size_t kBufferSize = 65'536;
    int fd_;
    std::uint64_t offset_;  // of the next byte handed out
    std::uint64_t end_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

}  // namespace

DirectoryAudit audit_central_directory(int fd) {
    DirectoryAudit found;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndSize)) return found;
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
    auto tail = read_at(fd, file_size - tail_size, tail_size);
    if (!tail) return found;
    std::size_t end = std::string::npos;
    // Backwards, so the last signature in the file wins. The first position tried leaves room for
    // a whole end record: a tail of 22 bytes is tried at 0 only.
    for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;)
        if (le(*tail, at, 4) == kEndSignature) {
            end = at;
            break;
        }
    if (end == std::string::npos) return found;

    std::uint64_t count = le(*tail, end + 10, 2);
    std::uint64_t size = le(*tail, end + 12, 4);
    std::uint64_t offset = le(*tail, end + 16, 4);
    // The locator takes the 20 bytes right before the end record and holds the ZIP64 record's
    // offset at its byte 8.
    if (end >= 20 && le(*tail, end - 20, 4) == kEnd64LocatorSignature) {
        auto record = read_at(fd, le(*tail, end - 20 + 8, 8), 56);
        if (!record || le(*record, 0, 4) != kEnd64Signature) return found;
        count = le(*record, 32, 8);
        size = le(*record, 40, 8);
        offset = le(*record, 48, 8);
    }
    // Compared by subtraction because offset + size, both 64-bit values from the file, could wrap.
    if (offset > file_size || size > file_size - offset) return found;

    Cursor cursor(fd, offset, offset + size);
    // However large `count` is, the walk ends at the first entry that does not fit in the
    // directory.
    for (std::uint64_t i = 0; i < count; ++i) {
        auto header = cursor.take(46);
        if (!header || le(*header, 0, 4) != kCentralSignature) break;
        auto name = cursor.take(static_cast<std::size_t>(le(*header, 28, 2)));
        auto extra = name ? cursor.take(static_cast<std::size_t>(le(*header, 30, 2))) : std::nullopt;
        if (!extra || !cursor.skip(le(*header, 32, 2))) break;
        if (name->find('\0') != std::string::npos) found.names_with_nul.push_back(i);

        // The local header's offset, from the ZIP64 extra field when it is saturated
        // there (after the sizes that are saturated too).
        std::uint64_t local = le(*header, 42, 4);
        if (local == 0xFFFFFFFFull) {
            for (std::size_t at = 0; at + 4 <= extra->size();) {
                const std::size_t length = static_cast<std::size_t>(le(*extra, at + 2, 2));
                if (le(*extra, at, 2) == kZip64ExtraId) {
                    // The field holds only the saturated values, in the order size, compressed
                    // size, offset. With one size saturated and a length of 16 at position 0, the
                    // offset is at 4 + 8 = 12 and ends at 20, just inside the field.
                    std::size_t field = at + 4;
                    if (le(*header, 24, 4) == 0xFFFFFFFFull) field += 8;
                    if (le(*header, 20, 4) == 0xFFFFFFFFull) field += 8;
                    if (field + 8 <= at + 4 + length && field + 8 <= extra->size()) local = le(*extra, field, 8);
                    break;
                }
                at += 4 + length;
            }
        }
        // An offset too near or past the end of the file, or a failed read, counts as damaged too.
        // file_size is at least 22 here, so the subtraction cannot wrap.
        auto signature = local <= file_size - 4 ? read_at(fd, local, 4) : std::nullopt;
        if (!signature || le(*signature, 0, 4) != kLocalSignature) found.damaged_local_headers.push_back(i);
    }
    return found;
}

}  // namespace orvex
