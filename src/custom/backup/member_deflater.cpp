/*
 * Deflates the backup's smaller files in workers ahead of the writer, which then takes each result
 * by its index in the list. open_file opens and checks a file and gives either a finished answer
 * or a job; deflate_file reads the job's file whole, computes its CRC and deflates it with the
 * worker's own stream. A failure is not reported here but travels in the AheadResult until the
 * writer takes it.
 */
#include "custom/backup/member_deflater.hpp"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "custom/backup/backup_format.hpp"

namespace orvex {

namespace {

// Opened ahead of the writer at most: files, and bytes of their contents.
constexpr std::size_t kAheadFiles = 128;
constexpr std::uint64_t kAheadBytes = 32 << 20;

}  // namespace

// The deflate stream a worker keeps for all its files.
class RawDeflater {
public:
    // Negative window bits give raw deflate data without zlib's header and trailer, as a ZIP
    // member needs. A failed init shows only when deflate_all returns false.
    RawDeflater() { ok_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~RawDeflater() {
        if (ok_) deflateEnd(&stream_);
    }
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    bool deflate_all(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
        if (!ok_ || deflateReset(&stream_) != Z_OK) return false;
        // deflateBound covers the worst case, so a single Z_FINISH call can finish the stream; any
        // other outcome is a failure.
        output.resize(deflateBound(&stream_, static_cast<uLong>(input.size())));
        stream_.next_in = const_cast<unsigned char*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        stream_.next_out = output.data();
        stream_.avail_out = static_cast<uInt>(output.size());
        if (::deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
        output.resize(stream_.total_out);
        output.shrink_to_fit();  // held until the writer copies it
        return true;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

// The callback given to ahead_ holds `this`, so the object must stay at its address.
MemberDeflater::MemberDeflater(FileSystem& fs, const std::vector<BackupItem>& items, std::vector<bool> candidates,
                               std::size_t workers)
    : fs_(fs),
      items_(items),
      candidates_(std::move(candidates)),
      ahead_(items.size(), {kAheadFiles, kAheadBytes}, workers, [this](std::size_t i) { return open_file(i); }, [] {
          // Each worker keeps one deflate stream for all its files.
          auto deflater = std::make_shared<RawDeflater>();
          // The shared_ptr keeps the lambda copyable although RawDeflater is not; copies use the
          // same stream.
          return Ahead::Work([deflater](Job& job) { return deflate_file(job, *deflater); });
      }) {}

MemberDeflater::~MemberDeflater() = default;

MemberDeflater::Ahead::Prepared MemberDeflater::open_file(std::size_t i) {
    if (!candidates_[i]) return AheadResult{};
    AheadResult failed{AheadResult::State::Failed, {}, {}};
    // The checks below ask this descriptor, not the path, so they hold for the very file that is
    // read later.
    auto fd = fs_.open(items_[i].path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat info {};
    if (!fd) {
        failed.error = std::move(fd.error());
    } else if (::fstat(fd->get(), &info) != 0) {
        failed.error = SystemError::from_errno(errno);
    } else if (!S_ISREG(info.st_mode)) {
        failed.error = SystemError::with_text("not a regular file");
    } else if (static_cast<std::uint64_t>(info.st_size) > kDeflateAheadLimit) {
        // Too large to hold in memory: the writer opens the file itself and libzip deflates it
        // while copying.
        failed.state = AheadResult::State::NotHere;
    } else {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        return Ahead::Queued{Job{std::move(*fd), size}, size};
    }
    return failed;
}

AheadResult MemberDeflater::take(std::size_t index) { return ahead_.take(index); }

AheadResult MemberDeflater::deflate_file(Job& job, RawDeflater& deflater) {
    AheadResult result;
    std::vector<unsigned char> input;
    // The spare byte lets the end be seen without growing the buffer: for 1000 bytes, one read
    // fills 1000 and the next asks for at least one more and gets 0.
    input.reserve(static_cast<std::size_t>(job.expected) + 1);
    // Read to the end, as the writer would: a file that grew is taken as it is now.
    for (;;) {
        // A full buffer must grow first, since a read of 0 bytes would return 0 and pass for the
        // end of the file.
        if (input.size() == input.capacity()) input.reserve(input.capacity() * 2 + kCopyBufferBytes);
        const std::size_t at = input.size();
        input.resize(input.capacity());
        ssize_t n;
        do n = ::read(job.fd.get(), input.data() + at, input.size() - at);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            result.state = AheadResult::State::Failed;
            result.error = SystemError::from_errno(errno);
            return result;
        }
        input.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    job.fd.reset();
    // Size and CRC come from the bytes read, not from fstat, so they match the data even if the
    // file has changed.
    result.member.size = input.size();
    result.member.crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), input.data(), input.size()));
    if (!deflater.deflate_all(input, result.member.data)) {
        result.state = AheadResult::State::Failed;
        result.error = SystemError::with_text("cannot deflate");
        return result;
    }
    result.state = AheadResult::State::Deflated;
    return result;
}

}  // namespace orvex
