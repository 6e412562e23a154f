#include "tf2/pack_tree_walk.hpp"

#include <fcntl.h>

#include <vector>

#include "core/text.hpp"

namespace orvex {

namespace {

struct PendingFolder {
    std::string raw;
    std::string text;
    bool text_ended = false;  // a component on the way was not UTF-8
};

}  // namespace

SysResult<void> walk_pack_tree(int root, const std::function<bool(const PackTreeEntry&)>& visit) {
    // Only one folder is open at a time however deep the tree goes: each is
    // opened again from the root, one component at a time, when its turn comes.
    std::vector<PendingFolder> pending{{}};
    while (!pending.empty()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        auto fd = folder.raw.empty() ? open_folder_at(root, ".") : open_below(root, folder.raw, /*regular=*/false);
        if (!fd) return std::unexpected(fd.error());
        FolderListing listing = read_folder(std::move(*fd));
        if (listing.error) return std::unexpected(*listing.error);
        for (FolderEntry& entry : listing.entries) {
            PackTreeEntry out;
            out.raw = folder.raw.empty() ? entry.name : folder.raw + "/" + entry.name;
            out.kind = entry.kind;
            bool text_ended = folder.text_ended || !is_valid_utf8(entry.name);
            if (text_ended) {
                out.text = folder.text;
            } else {
                out.text = folder.text.empty() ? entry.name : folder.text + "/" + entry.name;
            }
            if (!visit(out)) return {};
            if (entry.kind == NodeKind::Folder)
                pending.push_back({std::move(out.raw), std::move(out.text), text_ended});
        }
    }
    return {};
}

}  // namespace orvex
