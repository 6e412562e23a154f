/*
 * Writes the members of an opened backup below the extraction folder, in archive order.
 * plan_members first settles what happens to each member, so a refused path ends the work before
 * anything is written. Small files are then handed to a MemberInflater, whose results the writing
 * loop takes one by one, while larger ones are streamed through copy_member from the main archive
 * handle. Any error returns at once and leaves the files written so far in the folder. Plans are
 * indexed by the member's position in the archive, which all the steps share.
 */
#include "custom/backup/backup_extract.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "custom/backup/archive_workers.hpp"
#include "custom/backup/backup_archive.hpp"
#include "custom/backup/member_inflater.hpp"
#include "custom/backup/member_paths.hpp"
#include "custom/backup/zip_handles.hpp"
#include "platform/folder_changes.hpp"

namespace orvex {

namespace {

// Bytes written to one file between two requests for writeback: 1 MiB, or four full stream
// buffers.
constexpr std::uint64_t kWritebackStep = 1 << 20;
// Large members are streamed in pieces of this size: few calls, little memory.
constexpr std::size_t kStreamBufferBytes = 256 << 10;

AppError size_mismatch(std::string_view name) {
    return invalid_input(fmt::format("{} does not match its declared size", name));
}

// Copies at most declared + 1 bytes, so a member longer than it says shows as such
// without its surplus ever being written.
Result<std::uint64_t> copy_member(const ExtractJob& job, zip_file_t* file, int fd, std::uint64_t declared,
                                  std::string_view name, const std::filesystem::path& target) {
    // The one byte beyond the declared size does two jobs: it reveals a member that is too long,
    // and it makes the loop read on to the end of the data, where libzip compares the CRC-32. For
    // a declared size of 10 the limit is 11; a correct member gives 10 bytes, then a read of 0.
    // The test for UINT64_MAX keeps the addition from wrapping to 0, which would copy nothing.
    const std::uint64_t limit = declared == UINT64_MAX ? UINT64_MAX : declared + 1;
    std::vector<char> buffer(kStreamBufferBytes);
    std::uint64_t copied = 0;
    std::uint64_t unsynced = 0;
    while (copied < limit) {
        // The last request shrinks to what the limit leaves: for a declared size of 300,000, full
        // reads ask for 262,144 bytes and then 37,857.
        const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), limit - copied);
        const zip_int64_t n = zip_fread(file, buffer.data(), want);
        if (n < 0) {
            zip_error_t* error = zip_file_get_error(file);
            const int code = zip_error_code_zip(error);
            // The data disagrees with the member's record: a wrong size by another name.
            if (code == ZIP_ER_CRC || code == ZIP_ER_INCONS) return fail(size_mismatch(name));
            return fail(io_error_text(fmt::format("{}: {}", name, zip_error_strerror(error))));
        }
        // A member that ends early leaves the loop here without an error; the caller finds it by
        // comparing the count with the declared size.
        if (n == 0) break;
        if (auto w = write_all(job.fs, fd, buffer.data(), static_cast<std::size_t>(n)); !w)
            return fail(err::Fs{"cannot write", display_path(target), w.error()});
        copied += static_cast<std::uint64_t>(n);
        job.flush_ahead.wrote(static_cast<std::uint64_t>(n));
        // The disk starts on a large file while the rest is still being extracted,
        // so the flush before the swap has little left to wait for.
        unsynced += static_cast<std::uint64_t>(n);
        if (unsynced >= kWritebackStep) {
            job.fs.start_writeback(fd);
            unsynced = 0;
        }
    }
    return copied;
}

}  // namespace

SysResult<UniqueFd> create_output_file(FileSystem& fs, const std::filesystem::path& path) {
    return fs.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
}

namespace {

// What the extraction does with one member.
struct MemberPlan {
    // Skip is the default, so a member that plan_members passes over with a bare continue is never
    // written.
    enum class Kind { Skip, Folder, File } kind = Kind::Skip;
    std::string name;
    std::filesystem::path target;
    std::uint64_t declared = 0;
    std::optional<std::size_t> ahead;  // its position among the inflater's tasks
};

// Makes one plan per archive position and touches nothing on disk. The paths are worked out again
// from the stored names here, so a name that yields no components is refused at this point too.
Result<std::vector<MemberPlan>> plan_members(const ExtractJob& job) {
    zip_t* archive = job.backup.archive.get();
    std::vector<MemberPlan> plans(job.backup.members);
    for (zip_uint64_t i = 0; i < job.backup.members; ++i) {
        MemberPlan& plan = plans[i];
        // The marker is recognised by its raw stored bytes, before any conversion to text.
        const char* raw = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (raw && is_backup_marker_name(raw)) continue;
        plan.name = entry_name_text(archive, i);
        auto components = member_components(job.backup, i, plan.name);
        if (!components) return fail(err::UnsafePath{plan.name});
        if (is_pack_marker_entry(*components)) continue;
        plan.target = join_components(job.folder, *components);
        // A folder is told by its name alone and needs no size, so its declared size stays 0.
        if (is_folder_member_name(plan.name)) {
            plan.kind = MemberPlan::Kind::Folder;
            continue;
        }
        plan.kind = MemberPlan::Kind::File;
        zip_stat_t st;
        if (zip_stat_index(archive, i, 0, &st) != 0)
            return fail(err::Zip{fmt::format("{}: {}", plan.name, zip_strerror(archive))});
        plan.declared = st.size;
    }
    return plans;
}

}  // namespace

// Works in three steps: plan all members, queue the small files for the workers, then write
// everything in archive order. The count returned covers files only, not folders or skipped
// members.
Result<std::uint64_t> extract_backup_members(const ExtractJob& job) {
    zip_t* archive = job.backup.archive.get();
    const std::uint64_t members = job.backup.members;
    auto plans = plan_members(job);
    if (!plans) return fail(std::move(plans.error()));
    // Small files are inflated and checked by workers ahead of the writing below.
    std::vector<InflateTask> tasks;
    for (zip_uint64_t i = 0; i < members; ++i) {
        MemberPlan& plan = (*plans)[i];
        if (plan.kind != MemberPlan::Kind::File || plan.declared > kInflateAheadLimit) continue;
        // The task's index is the queue length before the push. If members 2 and 4 are small files
        // and member 3 is a large one, member 2 gets index 0, member 4 gets index 1, and member 3
        // keeps none and is streamed.
        plan.ahead = tasks.size();
        tasks.push_back({i, plan.declared, plan.name});
    }
    // Each worker holds its own copy of the archive's directory, so fewer of them than for a backup.
    MemberInflater inflater(job.backup.file.get(), std::move(tasks), std::min<std::size_t>(archive_worker_count(), 2));

    std::uint64_t written_total = 0;
    std::uint64_t files = 0;
    for (zip_uint64_t i = 0; i < members; ++i) {
        const MemberPlan& plan = (*plans)[i];
        if (plan.kind == MemberPlan::Kind::Skip) continue;
        const std::filesystem::path& target = plan.target;
        if (plan.kind == MemberPlan::Kind::Folder) {
            if (auto made = create_folders(job.fs, target); !made)
                return fail(err::Fs{"cannot create", display_path(target), made.error()});
            continue;
        }
        // Parents are created for each file because an archive need not hold folder members, or
        // may list them after their files.
        if (auto made = create_folders(job.fs, target.parent_path()); !made)
            return fail(err::Fs{"cannot create", display_path(target.parent_path()), made.error()});
        const std::uint64_t declared = plan.declared;
        if (plan.ahead) {
            // Tasks are taken in the order they were queued. Taking the bytes before creating the
            // output means that a damaged small member leaves no file behind.
            auto bytes = inflater.take(*plan.ahead);
            if (!bytes) return fail(std::move(bytes.error()));
            auto out = create_output_file(job.fs, target);
            if (!out) return fail(err::Fs{"cannot create", display_path(target), out.error()});
            if (auto w = write_all(job.fs, out->get(), bytes->data(), bytes->size()); !w)
                return fail(err::Fs{"cannot write", display_path(target), w.error()});
            job.fs.start_writeback(out->get());
            job.flush_ahead.wrote(bytes->size());
        } else {
            ZipFile file(zip_fopen_index(archive, i, 0));
            if (!file) return fail(err::Zip{fmt::format("{}: {}", plan.name, zip_strerror(archive))});
            auto out = create_output_file(job.fs, target);
            if (!out) return fail(err::Fs{"cannot create", display_path(target), out.error()});
            auto copied = copy_member(job, file.get(), out->get(), declared, plan.name, target);
            if (!copied) return fail(std::move(copied.error()));
            // Catches both directions: a short member gives fewer bytes than declared, a long one
            // exactly one more.
            if (*copied != declared) return fail(size_mismatch(plan.name));
            job.fs.start_writeback(out->get());
        }
        // Written as a subtraction so that no sum can overflow. written_total never exceeds
        // declared_total, so the difference cannot wrap. With 100 declared in total and 70
        // written, a file of 40 exceeds the remaining 30 and fails.
        if (declared > job.declared_total - written_total) return fail(invalid_input("backup is larger than declared"));
        written_total += declared;
        // The position in the archive is reported, not the count of files. Folders and skipped
        // members have already left the loop, so a multiple of 25 that falls on one of them sends
        // nothing.
        if (i % kProgressStep == 0) restore_progress(job.progress, i, members);
        ++files;
    }
    return files;
}

}  // namespace orvex
