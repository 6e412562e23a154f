/*
 * Inflates an archive's small members on worker threads and hands them to the extraction in task
 * order. Each worker runs open_worker_archive once, which opens a libzip handle over
 * positioned_read_source; the function it returns then calls inflate_member for each position that
 * worker is given. The workers share the descriptor and the task list and change neither, since
 * each read offset lives in a PositionedReader. An archive that will not open is reported as the
 * outcome of the members that worker picks up.
 */
#include "custom/backup/member_inflater.hpp"

#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "custom/backup/zip_handles.hpp"

namespace orvex {

namespace {

constexpr std::size_t kAheadMembers = 256;
// ReadAhead tests the total before it charges the next task, so one task can pass the bound: with
// 7 MiB held a 4 MiB one is still queued, which makes 11 MiB, and the one after it has to wait.
constexpr std::uint64_t kAheadBytes = 8 << 20;

struct PositionedReader {
    int fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    zip_error_t error{};
};

zip_int64_t positioned_read(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* r = static_cast<PositionedReader*>(state);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // libzip refuses to open an archive from a source that cannot seek, hence SEEK and
            // TELL. No write command is listed, which makes the source read-only; the -1 ends the
            // argument list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        case ZIP_SOURCE_OPEN: {
            struct stat st {};
            if (::fstat(r->fd, &st) != 0) {
                zip_error_set(&r->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            r->length = static_cast<std::uint64_t>(st.st_size);
            r->offset = 0;
            return 0;
        }
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            struct stat info {};
            if (::fstat(r->fd, &info) != 0) {
                zip_error_set(&r->error, ZIP_ER_READ, errno);
                return -1;
            }
            st->size = static_cast<zip_uint64_t>(info.st_size);
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_READ: {
            ssize_t n;
            do n = ::pread(r->fd, data, static_cast<std::size_t>(length), static_cast<off_t>(r->offset));
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                zip_error_set(&r->error, ZIP_ER_READ, errno);
                return -1;
            }
            r->offset += static_cast<std::uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_SEEK: {
            // At offset 100 in 1000 bytes, a seek of -22 from the end gives 978. A target outside
            // the file gives -1 with the error set, and the offset stays.
            const zip_int64_t target = zip_source_seek_compute_offset(r->offset, r->length, data, length, &r->error);
            if (target < 0) return -1;
            r->offset = static_cast<std::uint64_t>(target);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(r->offset);
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&r->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&r->error);
            delete r;
            return 0;
        default: zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

AppError size_mismatch(std::string_view name) {
    return invalid_input(fmt::format("{} does not match its declared size", name));
}

// The member's bytes; at most declared + 1 are read, so a member longer than it says
// shows as such without its surplus being held.
Result<std::vector<unsigned char>> inflate_member(zip_t* archive, const InflateTask& task) {
    ZipFile file(zip_fopen_index(archive, task.index, 0));
    if (!file) return fail(err::Zip{fmt::format("{}: {}", task.name, zip_strerror(archive))});
    // The spare byte also makes the loop read past the last one, where libzip compares the CRC-32.
    // For a declared 10, a 12-byte member stops at 11 and a 7-byte one at 7, and neither equals
    // 10.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(task.declared) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            zip_error_t* error = zip_file_get_error(file.get());
            const int code = zip_error_code_zip(error);
            if (code == ZIP_ER_CRC || code == ZIP_ER_INCONS) return fail(size_mismatch(task.name));
            return fail(io_error_text(fmt::format("{}: {}", task.name, zip_error_strerror(error))));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != task.declared) return fail(size_mismatch(task.name));
    bytes.resize(got);
    return bytes;
}

}  // namespace

zip_source_t* positioned_read_source(int fd, zip_error_t* error) {
    auto* reader = new PositionedReader{fd};
    zip_error_init(&reader->error);
    zip_source_t* source = zip_source_function_create(positioned_read, reader, error);
    // Without a source no ZIP_SOURCE_FREE will come, so the reader is freed here; otherwise the
    // source owns it.
    if (!source) {
        zip_error_fini(&reader->error);
        delete reader;
    }
    return source;
}

// The workers read fd_ and tasks_ as soon as ahead_ is made, so both are set before it. On
// destruction ahead_ goes first and joins them.
MemberInflater::MemberInflater(int archive_fd, std::vector<InflateTask> tasks, std::size_t workers)
    : fd_(archive_fd),
      tasks_(std::move(tasks)),
      ahead_(
          tasks_.size(), {kAheadMembers, kAheadBytes}, workers,
          [this](std::size_t position) { return Ahead::Queued{position, tasks_[position].declared}; },
          [this] { return open_worker_archive(); }) {}

MemberInflater::~MemberInflater() = default;

Result<std::vector<unsigned char>> MemberInflater::take(std::size_t position) { return ahead_.take(position); }

// Runs on the worker's thread. std::function needs a copyable callable, so the handle and its
// error are held by shared_ptr and live as long as the function does.
MemberInflater::Ahead::Work MemberInflater::open_worker_archive() const {
    // libzip handles are not shared between threads.
    auto error = std::make_shared<ZipError>();
    ZipSource source(positioned_read_source(fd_, error->get()));
    auto archive = std::make_shared<ZipArchive>();
    if (source) {
        archive->reset(zip_open_from_source(source.get(), ZIP_RDONLY, error->get()));
        if (*archive) source.release();  // the archive's now
    }
    return [this, error, archive](std::size_t& position) -> Result<std::vector<unsigned char>> {
        if (!*archive) return fail(err::Zip{fmt::format("{}: {}", tasks_[position].name, error->text())});
        return inflate_member(archive->get(), tasks_[position]);
    };
}

}  // namespace orvex
