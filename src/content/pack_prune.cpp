#include "content/pack_prune.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>

#include "platform/no_follow.hpp"
#include "tf2/pack_tree_walk.hpp"

namespace orvex {

namespace {

// The folder holding an entry of the walk, opened below the root without following a
// link, so that a folder swapped for a link after the walk listed it never leads the
// removal outside. The last one opened is kept for its next entries.
class ParentFolders {
public:
    explicit ParentFolders(int root) : root_(root) {}

    SysResult<int> of(std::string_view raw) {
        const std::size_t slash = raw.rfind('/');
        if (slash == std::string_view::npos) return root_;
        const std::string_view parent = raw.substr(0, slash);
        if (!fd_ || parent != raw_) {
            auto fd = open_below(root_, parent, /*regular=*/false);
            if (!fd) return std::unexpected(fd.error());
            fd_ = std::move(*fd);
            raw_ = parent;
        }
        return fd_.get();
    }

private:
    int root_;
    std::string raw_;
    UniqueFd fd_;
};

}  // namespace

Status prune_pack_dir(FileSystem& fs, const std::filesystem::path& root, const std::unordered_set<std::string>& keep) {
    auto root_fd = open_folder_at(AT_FDCWD, root);
    if (!root_fd) {
        const int code = root_fd.error().code;
        if (code == ENOENT || code == ENOTDIR || code == ELOOP) return {};
        return fail(err::Io{std::move(root_fd.error())});
    }

    std::vector<std::string> folders;
    std::optional<SystemError> failure;
    ParentFolders parents(root_fd->get());
    auto walked = walk_pack_tree(root_fd->get(), [&](const PackTreeEntry& entry) {
        if (entry.kind == NodeKind::Folder) {
            folders.push_back(entry.raw);
            return true;
        }
        if (keep.contains(entry.text)) return true;
        auto removed = [&]() -> SysResult<void> {
            auto parent = parents.of(entry.raw);
            if (!parent) return std::unexpected(parent.error());
            return fs.unlink_at(*parent, root / entry.raw);
        }();
        if (!removed && removed.error().code != ENOENT) {
            failure = std::move(removed.error());
            return false;
        }
        return true;
    });
    if (!walked) return fail(err::Io{std::move(walked.error())});
    if (failure) return fail(err::Io{std::move(*failure)});

    // Parents come first, so a folder emptied only by removing its own empty
    // sub-folders stays; the pack never lists a folder, so nothing depends on it.
    ParentFolders folder_parents(root_fd->get());
    for (const auto& folder : folders) {
        if (auto parent = folder_parents.of(folder)) (void)fs.rmdir_at(*parent, root / folder);
    }
    return {};
}

}  // namespace orvex
