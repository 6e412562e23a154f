#include "platform/folder_ops.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/no_follow.hpp"

namespace orvex {

namespace {

// Folders held open at once however deep the tree goes; a folder closed for
// that is opened again from its parent's handle when the walk comes back to it.
constexpr std::size_t kMaxOpenFolders = 16;
// How often one entry may change its kind under the removal (a file becoming a
// folder, a folder becoming a link) or a folder fill up again after it was
// emptied, before the removal gives up on it.
constexpr int kMaxRetries = 8;

bool gone_or(const SysResult<void>& r) { return r || r.error().code == ENOENT; }

struct Level {
    std::filesystem::path path;  // names it to the seam and in messages
    UniqueFd fd;                 // closed while the walk is deep below it
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<FolderEntry> entries;
    std::size_t next = 0;  // entries before it are gone
    int listings = 0;
    int retries = 0;  // of the entry at `next`
};

class TreeRemoval {
public:
    TreeRemoval(FileSystem& fs, int parent, const std::filesystem::path& top) : fs_(fs), parent_(parent), top_(top) {}

    Status run() {
        auto opened = open_folder_at(parent_, top_.filename());
        if (!opened) {
            const int code = opened.error().code;
            if (code == ENOENT) return {};
            if (code == ELOOP || code == ENOTDIR) return remove_non_folder_top();
            return failed(opened.error());
        }
        if (auto pushed = push(top_, std::move(*opened)); !pushed) return failed(pushed.error());
        while (!levels_.empty()) {
            if (auto step = advance(); !step) return failed(step.error());
        }
        return {};
    }

private:
    Status failed(SystemError e) const { return fail(fs_error("cannot remove", top_, std::move(e))); }

    // What stands at the top is not a folder (any more): a link goes as a link,
    // anything else is not the caller's folder and stays.
    Status remove_non_folder_top() {
        struct stat st {};
        if (::fstatat(parent_, top_.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            return failed(SystemError::from_errno(errno));
        }
        if (!S_ISLNK(st.st_mode)) return failed(SystemError::from_errno(ENOTDIR));
        auto r = fs_.unlink_at(parent_, top_);
        return gone_or(r) ? Status{} : failed(r.error());
    }

    SysResult<void> list(Level& level) {
        auto again = open_folder_at(level.fd.get(), ".");
        if (!again) return std::unexpected(again.error());
        FolderListing listing = read_folder(std::move(*again));
        if (listing.error) return std::unexpected(*listing.error);
        level.entries = std::move(listing.entries);
        level.next = 0;
        ++level.listings;
        return {};
    }

    SysResult<void> push(const std::filesystem::path& path, UniqueFd fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(SystemError::from_errno(errno));
        Level level;
        level.path = path;
        level.fd = std::move(fd);
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        if (auto listed = list(level); !listed) return listed;
        levels_.push_back(std::move(level));
        close_spare_handles();
        return {};
    }

    // Keeps the top, the current folder and its parent open; the oldest others go first.
    void close_spare_handles() {
        std::size_t open = 0;
        for (const Level& l : levels_) open += l.fd ? 1 : 0;
        for (std::size_t i = 1; open > kMaxOpenFolders && i + 2 < levels_.size(); ++i) {
            if (!levels_[i].fd) continue;
            levels_[i].fd.reset();
            --open;
        }
    }

    // The handle of level i, opened again from its parent's when it was closed. The
    // folder must still be the one listed before: a folder put in its place is not
    // part of the tree that was being removed.
    SysResult<int> handle(std::size_t i) {
        if (levels_[i].fd) return levels_[i].fd.get();
        std::size_t open = i;
        while (!levels_[open].fd) --open;  // level 0 is never closed
        for (std::size_t k = open + 1; k <= i; ++k) {
            auto fd = open_folder_at(levels_[k - 1].fd.get(), levels_[k].path.filename());
            if (!fd) return std::unexpected(fd.error());
            struct stat st {};
            if (::fstat(fd->get(), &st) != 0) return std::unexpected(SystemError::from_errno(errno));
            if (st.st_dev != levels_[k].dev || st.st_ino != levels_[k].ino)
                return std::unexpected(SystemError::from_errno(ESTALE));
            levels_[k].fd = std::move(*fd);
            if (k - 1 > 0 && k < i) levels_[k - 1].fd.reset();
        }
        close_spare_handles();
        return levels_[i].fd.get();
    }

    SysResult<void> advance() {
        const std::size_t depth = levels_.size() - 1;
        auto fd = handle(depth);
        if (!fd) return std::unexpected(fd.error());
        Level& level = levels_[depth];

        if (level.next == level.entries.size()) return remove_emptied(depth);

        FolderEntry& entry = level.entries[level.next];
        const std::filesystem::path child = level.path / entry.name;
        if (++level.retries > kMaxRetries) return std::unexpected(SystemError::from_errno(EAGAIN));
        if (entry.kind == NodeKind::Folder) {
            auto opened = open_folder_at(*fd, entry.name);
            if (opened) return push(child, std::move(*opened));
            const int code = opened.error().code;
            if (code == ELOOP || code == ENOTDIR) {
                // No folder any more (a link put in its place, say): it goes as it is now.
                entry.kind = NodeKind::Other;
                return {};
            }
            if (code != ENOENT) return std::unexpected(opened.error());
        } else {
            auto r = fs_.unlink_at(*fd, child);
            if (!r && r.error().code == EISDIR) {
                // A folder put in its place since the listing: emptied first.
                entry.kind = NodeKind::Folder;
                return {};
            }
            if (!gone_or(r)) return r;
        }
        ++level.next;
        level.retries = 0;
        return {};
    }

    // Every entry listed is gone: the folder goes from its parent, unless something
    // new was put into it meanwhile, which a fresh listing then takes along.
    SysResult<void> remove_emptied(std::size_t depth) {
        int parent = parent_;
        if (depth > 0) {
            auto fd = handle(depth - 1);
            if (!fd) return std::unexpected(fd.error());
            parent = *fd;
        }
        Level& level = levels_[depth];
        auto r = fs_.rmdir_at(parent, level.path);
        if (!r && (r.error().code == ENOTEMPTY || r.error().code == EEXIST) && level.listings <= kMaxRetries)
            return list(level);
        if (!gone_or(r)) return r;
        levels_.pop_back();
        return {};
    }

    FileSystem& fs_;
    int parent_;
    const std::filesystem::path& top_;
    std::vector<Level> levels_;
};

// The path without a trailing separator, so that its last component is the folder.
std::filesystem::path without_trailing_separator(const std::filesystem::path& p) {
    if (p.has_filename() || !p.has_parent_path() || p == p.root_path()) return p;
    return p.parent_path();
}

}  // namespace

Status remove_tree_at(FileSystem& fs, int parent, const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return fail(fs_error("cannot remove", path, SystemError::from_errno(EINVAL)));
    return TreeRemoval(fs, parent, path).run();
}

Status remove_tree(FileSystem& fs, const std::filesystem::path& folder) {
    const std::filesystem::path path = without_trailing_separator(folder);
    auto kind = node_kind(path);
    if (!kind) return fail(fs_error("cannot remove", folder, kind.error()));
    if (!*kind) return {};
    // The folders above are the caller's, links among them included (the game's
    // folder may well be one); they are looked up this once.
    const std::filesystem::path above = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    UniqueFd parent(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        if (errno == ENOENT) return {};
        return fail(fs_error("cannot remove", folder, SystemError::from_errno(errno)));
    }
    return remove_tree_at(fs, parent.get(), path);
}

SysResult<UniqueFd> open_owned_folder(const std::filesystem::path& base, const std::filesystem::path& folder) {
    const std::filesystem::path relative = folder.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") return std::unexpected(SystemError::from_errno(EINVAL));
    UniqueFd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) return std::unexpected(SystemError::from_errno(errno));
    if (relative == ".") return at;
    return open_below(at.get(), relative.native(), /*regular=*/false);
}

Status remove_owned_tree(FileSystem& fs, const std::filesystem::path& base, const std::filesystem::path& folder) {
    const std::filesystem::path path = without_trailing_separator(folder);
    auto parent = open_owned_folder(base, path.parent_path());
    if (!parent) {
        const int code = parent.error().code;
        if (code == ENOENT || code == ELOOP || code == ENOTDIR) return {};
        return fail(fs_error("cannot remove", folder, std::move(parent.error())));
    }
    return remove_tree_at(fs, parent->get(), path);
}

SysResult<void> ensure_real_folder(FileSystem& fs, const std::filesystem::path& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto kind = node_kind(path);
        if (!kind) return std::unexpected(kind.error());
        if (*kind) {
            if (**kind == NodeKind::Folder) return {};
            auto removed = fs.unlink(path);
            if (!gone_or(removed)) return removed;
        }
        auto made = fs.mkdir(path);
        if (made || made.error().code != EEXIST) return made;
        // Something appeared meanwhile: look again once.
    }
    return std::unexpected(SystemError::from_errno(EEXIST));
}

}  // namespace orvex
