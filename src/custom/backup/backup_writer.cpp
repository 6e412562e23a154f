#include "custom/backup/backup_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "core/unique_fd.hpp"
#include "custom/backup/archive_output.hpp"
#include "custom/backup/archive_workers.hpp"
#include "custom/backup/backup_archive.hpp"
#include "custom/backup/backup_file_list.hpp"
#include "custom/backup/backup_temp_file.hpp"
#include "custom/backup/member_deflater.hpp"
#include "custom/backup/zip_handles.hpp"

namespace orvex {

namespace {

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

AppError zip_failure(std::string text) { return err::Zip{std::move(text)}; }

// libzip 1.7 writes a size or offset of exactly this value as "see the ZIP64 field"
// without putting it into that field, so the archive cannot be read back.
constexpr std::uint64_t kUnrecordableSize = 0xFFFFFFFFull;
// An extra field of our own that only takes up room.
constexpr zip_uint16_t kPaddingFieldId = 0x6f78;

// A backup is written at most this often: the first writing, and one more for each of
// the two changes below.
constexpr int kMaxWritings = 3;

// What a later writing changes so that the archive reads back as a restore needs it.
struct WriteTweaks {
    std::unordered_set<std::size_t> force_stored;  // items stored whatever their extension
    bool pad_marker = false;  // a padding field in the marker's local header moves every later member
};

// One archive write: the list's files as libzip sources, in list order. A file that
// is deflated comes from the workers of a MemberDeflater, already deflated; any other
// file is opened only while libzip copies it.
class ArchiveWriter {
public:
    ArchiveWriter(const BackupJob& job, const std::vector<BackupItem>& items, const WriteTweaks& tweaks)
        : job_(job), items_(items), tweaks_(tweaks) {}

    // Writes the archive into `fd`; on success the file holds the whole archive, on disk.
    Status write(int fd, const std::string& marker);

    // Deflated members longer than the ratio threshold: only they can look like a bomb.
    const std::vector<std::size_t>& large_deflated() const { return large_deflated_; }
    // Items of exactly 0xFFFFFFFF bytes, which libzip cannot record (see above).
    const std::vector<std::size_t>& unrecordable() const { return unrecordable_; }
    // Deflated items large enough to deflate to that size.
    const std::vector<std::size_t>& near_limit_deflated() const { return near_limit_deflated_; }

private:
    struct Member {
        ArchiveWriter* writer;
        std::size_t index;
        UniqueFd fd;
        std::uint64_t bytes = 0;
        zip_error_t error{};
        std::optional<AheadResult> ahead;  // taken from the deflater when libzip reaches the member
        std::uint64_t deflated_size = 0;
        std::size_t read_at = 0;  // in ahead's data
    };

    static zip_int64_t callback(void* member, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t handle(Member& m, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t source_failed(Member& m, std::string_view action, SystemError error);
    const AheadResult& ahead(Member& m);
    Status add(zip_t* archive, zip_source_t* source, const std::string& name, bool stored);

    const BackupJob& job_;
    const std::vector<BackupItem>& items_;
    const WriteTweaks& tweaks_;
    std::optional<MemberDeflater> deflater_;
    std::deque<Member> members_;
    std::optional<AppError> file_failure_;
    std::vector<std::size_t> large_deflated_;
    std::vector<std::size_t> unrecordable_;
    std::vector<std::size_t> near_limit_deflated_;
};

zip_int64_t ArchiveWriter::callback(void* member, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* m = static_cast<Member*>(member);
    return m->writer->handle(*m, data, length, command);
}

zip_int64_t ArchiveWriter::source_failed(Member& m, std::string_view action, SystemError error) {
    zip_error_set(&m.error, ZIP_ER_READ, error.code);
    if (!file_failure_) file_failure_ = err::Fs{std::string(action), display_path(items_[m.index].path), std::move(error)};
    return -1;
}

const AheadResult& ArchiveWriter::ahead(Member& m) {
    if (!m.ahead) {
        m.ahead = deflater_->take(m.index);
        m.deflated_size = m.ahead->member.data.size();
    }
    return *m.ahead;
}

zip_int64_t ArchiveWriter::handle(Member& m, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    const BackupItem& item = items_[m.index];
    using State = AheadResult::State;
    switch (command) {
        case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_STAT: {
            if (const AheadResult& a = ahead(m); a.state == State::Deflated) {
                // Deflated data with its sizes and CRC: libzip copies it as it is.
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = a.member.size;
                st->comp_size = m.deflated_size;
                st->comp_method = ZIP_CM_DEFLATE;
                st->crc = a.member.crc;
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
                return sizeof(zip_stat_t);
            }
            // The length just before the member starts decides its ZIP64 fields; a
            // size libzip is not told makes it start the member as a large one.
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            struct stat info {};
            const bool known = ::lstat(item.path.c_str(), &info) == 0;
            const std::uint64_t size = known ? static_cast<std::uint64_t>(info.st_size) : 0;
            if (size <= kLargeMemberThreshold) {
                st->size = size;
                st->valid |= ZIP_STAT_SIZE;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: {
            if (const AheadResult& a = ahead(m); a.state == State::Failed) {
                return source_failed(m, "cannot read", a.error);
            } else if (a.state == State::Deflated) {
                m.read_at = 0;
                m.bytes = a.member.size;
                return 0;
            }
            // Never through a link that replaced the file, never blocking on a FIFO.
            auto fd = job_.fs.open(item.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            if (!fd) return source_failed(m, "cannot read", fd.error());
            struct stat info {};
            if (::fstat(fd->get(), &info) != 0) return source_failed(m, "cannot read", SystemError::from_errno(errno));
            if (!S_ISREG(info.st_mode)) return source_failed(m, "cannot read", SystemError::with_text("not a regular file"));
            m.fd = std::move(*fd);
            m.bytes = 0;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            if (m.ahead && m.ahead->state == State::Deflated) {
                const std::vector<unsigned char>& bytes = m.ahead->member.data;
                const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), bytes.size() - m.read_at);
                std::copy_n(bytes.data() + m.read_at, n, static_cast<unsigned char*>(data));
                m.read_at += n;
                return static_cast<zip_int64_t>(n);
            }
            const std::size_t want = static_cast<std::size_t>(std::min<zip_uint64_t>(length, kCopyBufferBytes));
            ssize_t n;
            do n = ::read(m.fd.get(), data, want);
            while (n < 0 && errno == EINTR);
            if (n < 0) return source_failed(m, "cannot read", SystemError::from_errno(errno));
            m.bytes += static_cast<std::uint64_t>(n);
            return n;
        }
        case ZIP_SOURCE_CLOSE: {
            m.fd.reset();
            // Copied: only the sizes are asked for again. (Assigning {} would keep the capacity.)
            if (m.ahead) std::vector<unsigned char>().swap(m.ahead->member.data);
            if (m.bytes > kRatioThreshold && !tweaks_.force_stored.contains(m.index) && !is_stored_member(item.member))
                large_deflated_.push_back(m.index);
            if (m.bytes == kUnrecordableSize) unrecordable_.push_back(m.index);
            if (m.bytes >= kUnrecordableSize - (1 << 20) && !tweaks_.force_stored.contains(m.index) &&
                !is_stored_member(item.member))
                near_limit_deflated_.push_back(m.index);
            if (m.index % kProgressStep == 0) backup_progress(job_.progress, m.index, items_.size());
            return 0;
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&m.error, data, length);
        case ZIP_SOURCE_FREE: zip_error_fini(&m.error); return 0;
        default: zip_error_set(&m.error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

Status ArchiveWriter::add(zip_t* archive, zip_source_t* source, const std::string& name, bool stored) {
    ZipSource owned(source);
    if (!owned) return fail(zip_failure(zip_strerror(archive)));
    // The UTF-8 flag only where the name needs it.
    const zip_flags_t encoding = is_ascii(name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
    const zip_int64_t index = zip_file_add(archive, name.c_str(), owned.get(), encoding);
    if (index < 0) return fail(zip_failure(fmt::format("{}: {}", name, zip_strerror(archive))));
    owned.release();  // the archive's now
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive, i, kMemberDosTime, kMemberDosDate, 0) != 0)
        return fail(zip_failure(fmt::format("{}: {}", name, zip_strerror(archive))));
    return {};
}

Status ArchiveWriter::write(int fd, const std::string& marker) {
    std::vector<bool> deflated(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i)
        deflated[i] = !is_stored_member(items_[i].member) && !tweaks_.force_stored.contains(i);
    deflater_.emplace(job_.fs, items_, std::move(deflated), archive_worker_count());

    ArchiveOutput output(job_.fs, fd);
    ZipError error;
    ZipSource output_source(output.make_source(error.get()));
    if (!output_source) return fail(zip_failure(error.text()));
    ZipArchive archive(zip_open_from_source(output_source.get(), ZIP_CREATE | ZIP_TRUNCATE, error.get()));
    if (!archive) return fail(zip_failure(error.text()));
    output_source.release();  // the archive's now

    ORVEX_TRY(add(archive.get(), zip_source_buffer(archive.get(), marker.data(), marker.size(), 0),
                  std::string(kBackupMarkerName), false));
    if (tweaks_.pad_marker) {
        static constexpr zip_uint8_t kPadding[8] = {};
        if (zip_file_extra_field_set(archive.get(), 0, kPaddingFieldId, ZIP_EXTRA_FIELD_NEW, kPadding, sizeof kPadding,
                                     ZIP_FL_LOCAL) != 0)
            return fail(zip_failure(zip_strerror(archive.get())));
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        Member& m = members_.emplace_back();
        m.writer = this;
        m.index = i;
        zip_error_init(&m.error);
        const bool stored = is_stored_member(items_[i].member) || tweaks_.force_stored.contains(i);
        ORVEX_TRY(add(archive.get(), zip_source_function(archive.get(), callback, &m), items_[i].member, stored));
    }

    // libzip reads every file and writes every byte here.
    if (zip_close(archive.get()) != 0) {
        if (file_failure_) return fail(std::move(*file_failure_));
        if (output.failure()) return fail(err::Io{*output.failure()});
        return fail(zip_failure(zip_strerror(archive.get())));
    }
    archive.release();  // closed and freed
    return {};
}

struct ReadBack {
    bool restorable = false;
    // libzip could not read back the directory it wrote (a value of exactly 0xFFFFFFFF, see above).
    std::optional<std::string> unreadable;
    std::unordered_set<std::size_t> suspicious;  // items a restore would refuse as too highly compressed
};

// The written archive read back by the restore's own checks: opened and its marker read
// as a restore does, the compression ratio of the members that could look like a bomb,
// then the restore's whole first pass. What another writing can mend is in the answer;
// any other refusal is the error, so a backup that could never be restored is never
// reported as saved.
Result<ReadBack> read_back(FileSystem& fs, const std::filesystem::path& archive_path, std::size_t members,
                           const std::vector<std::size_t>& candidates) {
    ReadBack result;
    auto opened = open_backup_archive(fs, archive_path);
    if (!opened) {
        const auto* unreadable = opened.error().as<err::Zip>();
        if (!unreadable) return fail(std::move(opened.error()));
        result.unreadable = unreadable->text;
        return result;
    }
    if (opened->members != members) {
        result.unreadable = fmt::format("{} members written, {} read back", members, opened->members);
        return result;
    }
    ORVEX_TRY(check_backup_marker(*opened));
    for (std::size_t item : candidates) {
        zip_stat_t st;
        // Member 0 is the marker.
        if (zip_stat_index(opened->archive.get(), item + 1, 0, &st) != 0)
            return fail(zip_failure(zip_strerror(opened->archive.get())));
        if (has_suspicious_ratio(st.size, st.comp_size)) result.suspicious.insert(item);
    }
    if (!result.suspicious.empty()) return result;
    auto scan = scan_backup_members(*opened);
    if (!scan) return fail(std::move(scan.error()));
    result.restorable = true;
    return result;
}

}  // namespace

std::filesystem::path backup_temp_path(const std::filesystem::path& destination) {
    std::filesystem::path temp = destination;
    temp.replace_extension("zip.tmp");
    return temp;
}

Status write_custom_backup(const BackupJob& given) {
    BackupJob job = given;
    // A writing that is repeated goes over the same files again; each is counted once.
    job.progress = forward_progress(given.progress);
    const std::filesystem::path temp = backup_temp_path(job.destination);
    auto items = build_backup_file_list(job.tf_dir, {job.include_orvex_packs, {job.destination, temp}});
    if (!items) return fail(std::move(items.error()));

    // Held until the end: a failure removes it, a success has renamed it away.
    auto held = BackupTempFile::create(job.fs, temp);
    if (!held) return fail(std::move(held.error()));
    remove_stale_backup_temps(job.fs, job.destination.has_parent_path() ? job.destination.parent_path() : ".");

    const std::string marker = backup_marker_text({unix_now_secs(), items->size(), job.include_orvex_packs});
    // The archive is read back before it replaces anything. Two things can make another
    // writing necessary: a file that deflates more than the restore believes a real
    // file can (a long run of zeros, say) goes in stored instead; and libzip cannot
    // record a value of exactly 0xFFFFFFFF in the central directory (a member starting
    // at that offset, say), which a padding field in the marker moves away.
    WriteTweaks tweaks;
    for (int writing = 1;; ++writing) {
        auto fd = job.fs.open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        if (!fd) return fail(err::Fs{"cannot create", display_path(temp), fd.error()});
        ArchiveWriter writer(job, *items, tweaks);
        ORVEX_TRY(writer.write(fd->get(), marker));
        fd->reset();
        if (!writer.unrecordable().empty())
            return fail(zip_failure(fmt::format("{}: files of exactly {} bytes cannot be backed up",
                                                display_path((*items)[writer.unrecordable().front()].path),
                                                kUnrecordableSize)));

        auto check = read_back(job.fs, temp, items->size() + 1, writer.large_deflated());
        if (!check) return fail(std::move(check.error()));
        if (check->restorable) break;
        if (writing == kMaxWritings) {
            if (check->unreadable)
                return fail(zip_failure(fmt::format("the written archive cannot be read back: {}", *check->unreadable)));
            return fail(invalid_input("backup could not be written in a restorable form"));
        }
        if (check->unreadable) {
            tweaks.pad_marker = true;
            // A deflated member of about 4 GiB may have come out at exactly that size.
            tweaks.force_stored.insert(writer.near_limit_deflated().begin(), writer.near_limit_deflated().end());
        }
        tweaks.force_stored.insert(check->suspicious.begin(), check->suspicious.end());
    }

    if (auto moved = job.fs.rename(temp, job.destination); !moved)
        return fail(err::Fs{"cannot move", display_path(temp), moved.error()});
    (void)fsync_folder(job.fs, job.destination.has_parent_path() ? job.destination.parent_path() : ".");
    backup_progress(job.progress, items->size(), items->size());
    return {};
}

}  // namespace orvex
