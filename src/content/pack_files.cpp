/*
 * Reaches the files of a pack folder through descriptors opened from its root, so that no link
 * inside the tree is followed. The opener serves callers that already hold paths and keeps the
 * last parent folder open between calls. The walk finds paths itself, with a stack of folders
 * still to list, and hands each file to a callback; the list function only collects those calls.
 */
#include "content/pack_files.hpp"

#include <fcntl.h>

#include "content/manifest.hpp"
#include "core/text.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

SysResult<UniqueFd> PackFileOpener::open_regular(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return open_below(root_, relative, /*regular=*/true);
    const std::string_view folder = relative.substr(0, slash);
    // After "maps/a.bsp", a call for "maps/b.bsp" reuses the open folder, while "maps/x/c.bsp"
    // opens "maps/x" from the root again.
    if (!folder_fd_ || folder != folder_) {
        // Closed before the new open: should that fail, the empty descriptor makes the next call
        // open afresh, whatever `folder_` still says.
        folder_fd_.reset();
        auto opened = open_below(root_, folder, /*regular=*/false);
        if (!opened) return opened;
        folder_fd_ = std::move(*opened);
        folder_ = std::string(folder);
    }
    return open_below(folder_fd_.get(), relative.substr(slash + 1), /*regular=*/true);
}

void walk_relative_files(const std::filesystem::path& root, const std::function<void(std::string)>& visit) {
    auto root_fd = open_folder_at(AT_FDCWD, root);
    if (!root_fd) return;
    // Folders still to list: their raw relative path (to open them again from
    // the root, one component at a time) and its text. Only one folder is open
    // at a time however deep the tree goes.
    struct Pending {
        std::string raw;
        std::string text;
    };
    // One entry with both paths empty stands for the root, which is why an empty `raw` opens "."
    // below.
    std::vector<Pending> pending{{}};
    while (!pending.empty()) {
        Pending folder = std::move(pending.back());
        pending.pop_back();
        auto fd = folder.raw.empty() ? open_folder_at(root_fd->get(), ".") : open_below(root_fd->get(), folder.raw, false);
        if (!fd) continue;
        FolderListing listing = read_folder(std::move(*fd));
        for (FolderEntry& entry : listing.entries) {
            std::string text = folder.text.empty() ? lossy_utf8(entry.name) : folder.text + "/" + lossy_utf8(entry.name);
            if (entry.kind == NodeKind::Folder) {
                pending.push_back({folder.raw.empty() ? entry.name : folder.raw + "/" + entry.name, std::move(text)});
            } else if (entry.kind == NodeKind::Regular) {
                if (folder.raw.empty() && entry.name == kMarkerFileName) continue;
                visit(std::move(text));
            }
        }
    }
}

std::vector<std::string> list_pack_files(const std::filesystem::path& root) {
    std::vector<std::string> out;
    walk_relative_files(root, [&](std::string path) { out.push_back(std::move(path)); });
    return out;
}

std::vector<std::string> filter_unlisted_paths(std::vector<std::string> paths,
                                               const std::unordered_set<std::string>& listed) {
    std::erase_if(paths, [&](const std::string& p) { return listed.contains(p); });
    return paths;
}

}  // namespace orvex
