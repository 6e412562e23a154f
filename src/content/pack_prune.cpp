#include "content/pack_prune.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>

#include "content/pack_tree_walk.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

Status prune_pack_dir(FileSystem& fs, const std::filesystem::path& root, const std::unordered_set<std::string>& keep) {
    auto root_fd = open_folder_at(AT_FDCWD, root);
    if (!root_fd) {
        const int code = root_fd.error().code;
        if (code == ENOENT || code == ENOTDIR || code == ELOOP) return {};
        return fail(err::Io{std::move(root_fd.error())});
    }

    std::vector<std::filesystem::path> folders;
    std::optional<SystemError> failure;
    auto walked = walk_pack_tree(root_fd->get(), [&](const PackTreeEntry& entry) {
        if (entry.kind == NodeKind::Folder) {
            folders.push_back(root / entry.raw);
            return true;
        }
        if (keep.contains(entry.text)) return true;
        auto removed = fs.unlink(root / entry.raw);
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
    for (const auto& folder : folders) (void)fs.rmdir(folder);
    return {};
}

}  // namespace orvex
