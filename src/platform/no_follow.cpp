/*
 * Walks relative paths one component at a time through open folder descriptors, so a link below
 * the root stops the walk instead of redirecting it. open_at does the opening by name, and the
 * folder and regular-file openers add their own flags and checks. open_below chains them, and
 * stat_below uses it for the folders above the leaf. node_kind works on a plain path instead and
 * follows links above its last component.
 */
#include "platform/no_follow.hpp"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

NodeKind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return NodeKind::Folder;
    if (S_ISREG(mode)) return NodeKind::Regular;
    if (S_ISLNK(mode)) return NodeKind::Link;
    return NodeKind::Other;
}

// O_NOFOLLOW guards only the last component of `name`; links in earlier ones would be followed,
// which is why open_below passes single components. An open interrupted by a signal is tried
// again.
SysResult<UniqueFd> open_at(int parent, const char* name, int flags) {
    int fd;
    do fd = ::openat(parent, name, flags | O_CLOEXEC | O_NOFOLLOW);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(SystemError::from_errno(errno));
    return UniqueFd(fd);
}

}  // namespace

SysResult<UniqueFd> open_folder_at(int parent, const std::filesystem::path& name) {
    // O_DIRECTORY is checked before a FIFO or device would be opened.
    return open_at(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
}

SysResult<UniqueFd> open_regular_at(int parent, const std::filesystem::path& name) {
    struct stat before {};
    if (::fstatat(parent, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    if (S_ISLNK(before.st_mode)) return std::unexpected(SystemError::from_errno(ELOOP));
    if (S_ISDIR(before.st_mode)) return std::unexpected(SystemError::from_errno(EISDIR));
    if (!S_ISREG(before.st_mode)) return std::unexpected(SystemError::from_errno(EINVAL));
    // O_NONBLOCK and the second look cover a file swapped for a FIFO in between.
    auto fd = open_at(parent, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return fd;
    struct stat after {};
    if (::fstat(fd->get(), &after) != 0) return std::unexpected(SystemError::from_errno(errno));
    // Device and inode together identify a file, so a different regular file put at the name after
    // the first look is refused too.
    if (!S_ISREG(after.st_mode) || after.st_ino != before.st_ino || after.st_dev != before.st_dev)
        return std::unexpected(SystemError::from_errno(EINVAL));
    // O_NONBLOCK stays: it changes nothing for a regular file.
    return fd;
}

// With "a/b" and `regular` set, "a" is opened as a folder under `root` and "b" as a file under
// "a". Empty, "." and ".." components give EINVAL, so "/a", "a//b", "a/" and an empty path all
// fail. `root` remains the caller's to close.
SysResult<UniqueFd> open_below(int root, std::string_view relative, bool regular) {
    UniqueFd current;
    int at = root;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = relative.find('/', start);
        std::string component(relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (component.empty() || component == "." || component == "..")
            return std::unexpected(SystemError::from_errno(EINVAL));
        bool last = slash == std::string_view::npos;
        auto next = (last && regular) ? open_regular_at(at, component) : open_folder_at(at, component);
        if (!next) return next;
        if (last) return next;
        // This closes the previous folder, which had to stay open until the next one was reached
        // through it; `at` must be refreshed along with it.
        current = std::move(*next);
        at = current.get();
        start = slash + 1;
    }
}

SysResult<struct stat> stat_below(int root, std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (leaf.empty() || leaf == "." || leaf == "..") return std::unexpected(SystemError::from_errno(EINVAL));
    UniqueFd folder;
    // For "a/b/c" the folder "a/b" is opened and "c" is described inside it; a bare "c" is looked
    // up in `root` itself.
    if (slash != std::string_view::npos) {
        auto opened = open_below(root, relative.substr(0, slash), /*regular=*/false);
        if (!opened) return std::unexpected(opened.error());
        folder = std::move(*opened);
    }
    struct stat st {};
    if (::fstatat(folder ? folder.get() : root, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    return st;
}

FolderListing read_folder(UniqueFd folder) {
    FolderListing out;
    DirStream dir(::fdopendir(folder.get()));
    if (!dir) {
        out.error = SystemError::from_errno(errno);
        return out;
    }
    // If fdopendir fails, `folder` still owns the descriptor and closes it; after success, keeping
    // both owners would close it twice.
    folder.release();  // the stream owns it now
    const int fd = ::dirfd(dir.get());
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0) out.error = SystemError::from_errno(errno);
            return out;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        NodeKind kind;
        switch (e->d_type) {
            case DT_DIR: kind = NodeKind::Folder; break;
            case DT_REG: kind = NodeKind::Regular; break;
            case DT_LNK: kind = NodeKind::Link; break;
            // Some file systems do not report a type, so the entry itself has to be looked at.
            case DT_UNKNOWN: {
                struct stat st {};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;  // gone since the listing named it
                    out.error = SystemError::from_errno(errno);
                    return out;
                }
                kind = kind_of(st.st_mode);
                break;
            }
            default: kind = NodeKind::Other; break;
        }
        out.entries.push_back({std::string(name), kind});
    }
}

SysResult<std::optional<NodeKind>> node_kind(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR means that something other than a folder stands where a parent should be, so
        // nothing can exist at `path`.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<NodeKind>();
        return std::unexpected(SystemError::from_errno(errno));
    }
    return std::optional<NodeKind>(kind_of(st.st_mode));
}

bool is_real_folder(const std::filesystem::path& path) {
    auto kind = node_kind(path);
    return kind && *kind == NodeKind::Folder;
}

}  // namespace orvex
