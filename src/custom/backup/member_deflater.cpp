#include "custom/backup/member_deflater.hpp"

#include <algorithm>
#include <cerrno>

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
    RawDeflater() { ok_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~RawDeflater() {
        if (ok_) deflateEnd(&stream_);
    }
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    bool deflate_all(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
        if (!ok_ || deflateReset(&stream_) != Z_OK) return false;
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

MemberDeflater::MemberDeflater(FileSystem& fs, const std::vector<BackupItem>& items, std::vector<bool> candidates,
                               std::size_t workers)
    : fs_(fs), items_(items), candidates_(std::move(candidates)), slots_(items.size()) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) workers_.emplace_back([this] { work(); });
}

MemberDeflater::~MemberDeflater() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    job_ready_.notify_all();
    workers_.clear();  // joins
}

void MemberDeflater::open_ahead(std::size_t up_to_at_least) {
    // Only this (the writer's) thread opens files, so the lock is not held across open().
    while (next_to_open_ < items_.size()) {
        const std::size_t i = next_to_open_;
        {
            std::lock_guard lock(m_);
            const bool room = held_files_ < kAheadFiles && held_bytes_ < kAheadBytes;
            if (i > up_to_at_least && !room) return;
        }
        ++next_to_open_;
        Slot& slot = slots_[i];
        if (!candidates_[i]) {
            std::lock_guard lock(m_);
            slot.done = true;
            continue;
        }
        AheadResult failed{AheadResult::State::Failed, {}, {}};
        auto fd = fs_.open(items_[i].path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat info {};
        if (!fd) {
            failed.error = std::move(fd.error());
        } else if (::fstat(fd->get(), &info) != 0) {
            failed.error = SystemError::from_errno(errno);
        } else if (!S_ISREG(info.st_mode)) {
            failed.error = SystemError::with_text("not a regular file");
        } else if (static_cast<std::uint64_t>(info.st_size) > kDeflateAheadLimit) {
            failed.state = AheadResult::State::NotHere;
        } else {
            const auto size = static_cast<std::uint64_t>(info.st_size);
            {
                std::lock_guard lock(m_);
                slot.queued = true;
                slot.charged = size;
                held_bytes_ += size;
                ++held_files_;
                jobs_.push_back({i, std::move(*fd), size});
            }
            job_ready_.notify_one();
            continue;
        }
        std::lock_guard lock(m_);
        slot.result = std::move(failed);
        slot.done = true;
    }
}

AheadResult MemberDeflater::take(std::size_t index) {
    open_ahead(index);
    std::unique_lock lock(m_);
    if (!slots_[index].done) {
        awaited_ = index;
        slot_done_.wait(lock, [&] { return slots_[index].done; });
        awaited_.reset();
    }
    Slot& slot = slots_[index];
    held_bytes_ -= slot.charged;
    if (slot.queued) --held_files_;
    slot.queued = false;
    slot.charged = 0;
    AheadResult result = std::move(slot.result);
    lock.unlock();
    // Room freed: the next files can start while this one is written.
    open_ahead(index);
    return result;
}

AheadResult MemberDeflater::deflate_file(Job& job, RawDeflater& deflater) {
    AheadResult result;
    std::vector<unsigned char> input;
    input.reserve(static_cast<std::size_t>(job.expected) + 1);
    // Read to the end, as the writer would: a file that grew is taken as it is now.
    for (;;) {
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

void MemberDeflater::work() {
    RawDeflater deflater;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_);
            job_ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        AheadResult result = deflate_file(job, deflater);
        bool awaited = false;
        {
            std::lock_guard lock(m_);
            slots_[job.index].result = std::move(result);
            slots_[job.index].done = true;
            awaited = awaited_ == job.index;
        }
        if (awaited) slot_done_.notify_one();
    }
}

}  // namespace orvex
