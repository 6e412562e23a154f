#include "platform/folder_ops.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>

#include "platform/no_follow.hpp"

namespace orvex {

Status remove_tree(FileSystem& fs, const std::filesystem::path& folder) {
    auto failed = [&](SystemError e) { return fail(fs_error("cannot remove", folder, std::move(e))); };
    auto gone_or = [](const SysResult<void>& r) { return r || r.error().code == ENOENT; };

    auto kind = node_kind(folder);
    if (!kind) return failed(kind.error());
    if (!*kind) return {};
    if (**kind == NodeKind::Link) {
        auto r = fs.unlink(folder);
        return gone_or(r) ? Status{} : failed(r.error());
    }
    // Callers name folders they own; a player's file that carries such a name
    // must fail the operation, not vanish.
    if (**kind != NodeKind::Folder) return failed(SystemError::from_errno(ENOTDIR));

    // Depth first without recursion: a folder is listed once, its files go at
    // once, and it is removed when it comes up again after its sub-folders.
    struct Pending {
        std::filesystem::path dir;
        bool listed = false;
    };
    std::vector<Pending> stack{{folder}};
    while (!stack.empty()) {
        if (stack.back().listed) {
            auto r = fs.rmdir(stack.back().dir);
            if (!gone_or(r)) return failed(r.error());
            stack.pop_back();
            continue;
        }
        stack.back().listed = true;
        const std::filesystem::path dir = stack.back().dir;
        auto opened = open_folder_at(AT_FDCWD, dir);
        if (!opened) {
            int code = opened.error().code;
            if (code == ENOENT) continue;
            // Swapped for a link or a file since it was listed: it goes as it is now.
            if ((code == ELOOP || code == ENOTDIR) && dir != folder) {
                stack.pop_back();
                auto r = fs.unlink(dir);
                if (!gone_or(r)) return failed(r.error());
                continue;
            }
            return failed(opened.error());
        }
        FolderListing listing = read_folder(std::move(*opened));
        if (listing.error) return failed(*listing.error);
        for (const FolderEntry& entry : listing.entries) {
            std::filesystem::path child = dir / entry.name;
            if (entry.kind == NodeKind::Folder) {
                stack.push_back({std::move(child)});
                continue;
            }
            auto r = fs.unlink(child);
            if (!gone_or(r)) return failed(r.error());
        }
    }
    return {};
}

}  // namespace orvex
