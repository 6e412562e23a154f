/*
 * Opens a zip file as a backup and checks it before anything is extracted. open_backup_archive
 * bundles the archive handle, the member count, an audit of the central directory and a second
 * descriptor; the marker check and the member scan work on that bundle. The scan walks the members
 * in index order, stops at the first one it refuses, and gathers pack names, the total declared
 * size and whether custom files are present. Member indices are looked up by binary search in the
 * audit's lists, which must therefore be sorted.
 */
#include "custom/backup/backup_archive.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "core/json_reader.hpp"
#include "custom/backup/backup_format.hpp"
#include "custom/backup/member_paths.hpp"
#include "tf2/entry_names.hpp"

namespace orvex {

namespace {

// An empty name means the failure concerns the whole archive, and the text then stands without a
// prefix.
AppError zip_failure(std::string_view name, std::string_view text) {
    return err::Zip{name.empty() ? std::string(text) : fmt::format("{}: {}", name, text)};
}

AppError not_a_backup_missing() { return invalid_input("not a Orvex Desktop backup (orvex-backup.json is missing)"); }

}  // namespace

Result<OpenedBackup> open_backup_archive(FileSystem& fs, const std::filesystem::path& path) {
    // Opened without waiting, so a FIFO cannot hold the restore; then it must be a file.
    auto fd = fs.open(path, O_RDONLY | O_NONBLOCK);
    if (!fd) return fail(err::Fs{"cannot open", display_path(path), fd.error()});
    struct stat st {};
    // Asks the open descriptor rather than the path, so the answer holds for the very file that is
    // read later.
    if (::fstat(fd->get(), &st) != 0) return fail(err::Fs{"cannot open", display_path(path), SystemError::from_errno(errno)});
    if (!S_ISREG(st.st_mode))
        return fail(err::Fs{"cannot open", display_path(path), SystemError::with_text("not a regular file")});
    // Only the open had to be non-blocking; the other status flags are kept as they were.
    int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(err::Fs{"cannot open", display_path(path), SystemError::from_errno(errno)});

    // Duplicated before libzip takes over the first descriptor. Both share one file offset, so a
    // plain read or seek on either moves the other.
    UniqueFd again(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
    if (!again) return fail(err::Fs{"cannot open", display_path(path), SystemError::from_errno(errno)});
    DirectoryAudit audit = audit_central_directory(fd->get());
    int code = 0;
    ZipArchive archive(zip_fdopen(fd->get(), ZIP_RDONLY, &code));
    if (!archive) {
        // There is no archive to ask for a message here, so the bare code is turned into text
        // through an error object.
        ZipError error;
        zip_error_set(error.get(), code, 0);
        return fail(zip_failure("", error.text()));
    }
    // Given up only after libzip has accepted it; on the failure path above, `fd` still owns the
    // descriptor.
    fd->release();  // the archive closes it
    const zip_int64_t members = zip_get_num_entries(archive.get(), 0);
    // Tested before the cast below, which would turn -1 into a huge count and report the wrong
    // error.
    if (members < 0) return fail(zip_failure("", zip_strerror(archive.get())));
    if (static_cast<std::uint64_t>(members) > kMaxBackupMembers)
        return fail(invalid_input(fmt::format("backup has more than {} entries", kMaxBackupMembers)));
    return OpenedBackup{std::move(archive), static_cast<std::uint64_t>(members), std::move(audit), std::move(again)};
}

// Gives nothing for text that does not parse, a value that is not an object, or an "app" that is
// absent or not a string. Other keys are ignored.
std::optional<Marker> parse_marker(std::string_view text) {
    // The strict reader refuses a key given twice and anything after the value.
    auto parsed = read_json_strict(text);
    if (!parsed || !parsed->value.is_object()) return std::nullopt;
    auto app = parsed->value.find("app");
    if (app == parsed->value.end() || !app->is_string()) return std::nullopt;
    return Marker{app->get<std::string>()};
}

Status check_backup_marker(const OpenedBackup& backup) {
    zip_t* archive = backup.archive.get();
    const zip_int64_t index = zip_name_locate(archive, std::string(kBackupMarkerName).c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return fail(not_a_backup_missing());
    const auto& damaged = backup.audit.damaged_local_headers;
    // A marker with a damaged local header is reported like a missing one.
    if (std::binary_search(damaged.begin(), damaged.end(), static_cast<std::uint64_t>(index))) return fail(not_a_backup_missing());
    ZipFile file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) return fail(not_a_backup_missing());

    std::string text(kMarkerReadLimit, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        // One read may return fewer bytes than asked for, so the loop goes on until the end of the
        // member or the limit. A longer marker is cut there, and the part read must still parse as
        // a whole.
        const zip_int64_t n = zip_fread(file.get(), text.data() + got, text.size() - got);
        if (n < 0) return fail(io_error_text(fmt::format("{}: {}", kBackupMarkerName, zip_file_strerror(file.get()))));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);

    auto marker = parse_marker(text);
    if (!marker) return fail(invalid_input("orvex-backup.json is invalid"));
    if (marker->app != kBackupApp) return fail(invalid_input("not a Orvex Desktop backup"));
    return {};
}

std::string entry_name_text(zip_t* archive, zip_uint64_t index) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    // A null name becomes an empty view, because a string_view must not be built from a null
    // pointer.
    return zip_entry_name(raw ? std::string_view(raw) : std::string_view());
}

std::optional<std::vector<std::string>> member_components(const OpenedBackup& backup, zip_uint64_t index,
                                                          std::string_view name) {
    const auto& nul = backup.audit.names_with_nul;
    // libzip hands names out as C strings, which end at the first NUL. Such a member is refused by
    // its index, since `name` would show only the part before it.
    if (std::binary_search(nul.begin(), nul.end(), index)) return std::nullopt;
    return backup_entry_components(name);
}

Result<BackupScan> scan_backup_members(const OpenedBackup& backup) {
    zip_t* archive = backup.archive.get();
    const std::uint64_t members = backup.members;
    BackupScan scan;
    std::unordered_set<std::string> file_paths;
    for (zip_uint64_t i = 0; i < members; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0) return fail(zip_failure("", zip_strerror(archive)));
        // Skipped before the other checks, so the marker adds nothing to the declared total.
        if (is_backup_marker_name(st.name)) continue;
        const std::string name = zip_entry_name(st.name);

        // Refused here, while nothing is written yet, rather than half way through extracting.
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return fail(zip_failure(name, "encrypted members are not supported"));
        // The valid bit is tested first, because comp_method means nothing without it. Only stored
        // and deflated members pass.
        if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
            return fail(zip_failure(name, fmt::format("compression method {} is not supported", st.comp_method)));
        const auto& damaged = backup.audit.damaged_local_headers;
        if (std::binary_search(damaged.begin(), damaged.end(), i)) return fail(zip_failure(name, "damaged local header"));
        {
            // Opening the member makes libzip locate its data through the local header, so a bad
            // one shows up now. The scope closes it again at once.
            ZipFile located(zip_fopen_index(archive, i, 0));
            if (!located) return fail(zip_failure(name, zip_strerror(archive)));
        }

        auto components = member_components(backup, i, name);
        if (!components) return fail(err::UnsafePath{name});
        // Runs before folder entries are skipped, so a pack present only as a folder is counted
        // too. For custom/x/y the second component is x.
        if (components->size() >= 2)
            if (auto pack = pack_folder_name((*components)[1])) scan.pack_set.insert(std::move(*pack));
        if (is_folder_member_name(name) || is_pack_marker_entry(*components)) continue;
        // A file needs a folder above it: a lone readme.txt has one component and is refused.
        if (components->size() == 1) return fail(err::UnsafePath{name});
        // A second member for one path would silently replace the first.
        std::string joined;
        // The slash after each component keeps paths distinct: a, bc gives a/bc/ while ab, c gives
        // ab/c/.
        for (const std::string& c : *components) (joined += c) += '/';
        if (!file_paths.insert(std::move(joined)).second) return fail(err::UnsafePath{name});

        if (components->front() == "custom") scan.has_custom_files = true;
        if (has_suspicious_ratio(st.size, st.comp_size))
            return fail(invalid_input(fmt::format("{} has a suspicious compression ratio", name)));
        // Compares against the room left, since the sum itself could wrap. With 10 left, a size of
        // 11 is refused and 10 still fits.
        if (st.size > UINT64_MAX - scan.declared_total) return fail(invalid_input("backup sizes overflow"));
        scan.declared_total += st.size;
    }
    return scan;
}

}  // namespace orvex
