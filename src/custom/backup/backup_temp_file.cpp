/*
 * Manages the temporary file a backup is written to, and clears away those left by backups that
 * never finished. A live file is held under an exclusive lock for as long as its object exists,
 * and the cleaner removes only files whose lock it can get itself. Since a name can be removed or
 * reused between opening and locking, both sides check again, once they hold the lock, that the
 * name still means the file they opened.
 */
#include "custom/backup/backup_temp_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/fsutil.hpp"
#include "platform/file_lock.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

namespace {

constexpr std::string_view kDefaultPrefix = "custom-";
constexpr std::string_view kTempSuffix = ".zip.tmp";
// A cleaner may remove a file between its creation and its lock; made again then.
constexpr int kCreateAttempts = 3;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in the open folder `folder` is still the file open as `fd`.
bool still_named(int folder, const char* name, int fd) {
    struct stat named {}, held {};
    // A link now standing at the name is compared as itself, not as its target, so it does not
    // match.
    return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 && same_file(named, held);
}

}  // namespace

bool is_default_backup_temp_name(std::string_view name) {
    if (!name.starts_with(kDefaultPrefix) || !name.ends_with(kTempSuffix)) return false;
    // The lengths cannot wrap: the prefix holds no dot and the suffix starts with one, so they
    // never overlap. "custom-1700000000.zip.tmp" leaves "1700000000", and "custom-.zip.tmp" leaves
    // nothing and is refused.
    const std::string_view seconds = name.substr(kDefaultPrefix.size(), name.size() - kDefaultPrefix.size() - kTempSuffix.size());
    if (seconds.empty()) return false;
    for (char c : seconds)
        if (c < '0' || c > '9') return false;
    return true;
}

Result<BackupTempFile> BackupTempFile::create(FileSystem& fs, std::filesystem::path path) {
    auto failed = [&](SystemError e) { return fail(err::Fs{"cannot create", display_path(path), std::move(e)}); };
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // There is no O_TRUNC because the lock is not held yet: emptying the file here could
        // destroy what another backup is writing. O_NONBLOCK keeps the open from waiting on a
        // special file, which the type check then refuses.
        auto fd = fs.open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (!fd) return failed(fd.error());
        struct stat held {};
        if (::fstat(fd->get(), &held) != 0) return failed(SystemError::from_errno(errno));
        if (!S_ISREG(held.st_mode)) return failed(SystemError::with_text("not a regular file"));
        if (auto locked = lock_file(fd->get(), LockMode::Exclusive); !locked) return failed(locked.error());
        // path is moved only on success, so later attempts and the error text still have it.
        if (still_named(AT_FDCWD, path.c_str(), fd->get())) return BackupTempFile(fs, std::move(path), std::move(*fd));
    }
    return failed(SystemError::from_errno(EAGAIN));
}

BackupTempFile::~BackupTempFile() {
    // After a rename to the final name the old name no longer matches, so the finished archive
    // stays. The descriptor is a member and closes after this body, so the lock still covers the
    // unlink.
    if (fd_ && still_named(AT_FDCWD, path_.c_str(), fd_.get())) (void)fs_.unlink(path_);
}

void remove_stale_backup_temps(FileSystem& fs, const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    // read_folder consumes the handle it is given, so the folder is opened a second time and dir
    // stays usable for the calls below.
    auto listed = open_folder_at(dir.get(), ".");
    if (!listed) return;
    for (const FolderEntry& entry : read_folder(std::move(*listed)).entries) {
        // Only default names are considered; temporary files of destinations with other names are
        // left alone.
        if (entry.kind != NodeKind::Regular || !is_default_backup_temp_name(entry.name)) continue;
        auto file = open_regular_at(dir.get(), entry.name);
        if (!file) continue;
        auto sole = try_lock_file(file->get(), LockMode::Exclusive);
        if (!sole || !*sole) continue;  // a backup is writing it
        // file stays open until the end of this pass, so the lock is held while the name is
        // checked and removed.
        if (still_named(dir.get(), entry.name.c_str(), file->get())) (void)fs.unlink_at(dir.get(), folder / entry.name);
    }
}

}  // namespace orvex
