/*
 * Lists the packs in the custom and disabled folders by opening each candidate folder and reading
 * its marker; the two lists are not merged, so one key can appear once from each.
 */
#include "content/installed_packs.hpp"

#include <fcntl.h>

#include "content/pack_paths.hpp"
#include "platform/no_follow.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {

namespace {

void scan_folder(const std::filesystem::path& folder, bool disabled, std::vector<FoundPack>& out) {
    // The custom folder itself may be a link the player made (to another disk, say): it is followed.
    UniqueFd owned(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!owned) return;
    // read_folder takes over the descriptor it is given, so it gets a duplicate, and owned stays
    // open for opening the listed entries relative to the same folder.
    UniqueFd listing_fd(::fcntl(owned.get(), F_DUPFD_CLOEXEC, 0));
    if (!listing_fd) return;
    FolderListing listing = read_folder(std::move(listing_fd));
    for (const FolderEntry& entry : listing.entries) {
        std::string_view name = entry.name;
        if (!name.starts_with(kPackFolderPrefix)) continue;
        std::string_view key = name.substr(kPackFolderPrefix.size());
        if (!is_valid_pack_key(key)) continue;
        auto pack_fd = open_folder_at(owned.get(), entry.name);
        if (!pack_fd) continue;
        auto pack = read_local_pack_at(pack_fd->get());
        // A pack folder copied under another valid name still holds the old key in its marker, so
        // it is skipped here.
        if (!pack || pack->key != key) continue;
        out.push_back({std::move(*pack), disabled});
    }
}

}  // namespace

std::vector<FoundPack> scan_installed_packs(const Tf2Install& install) {
    std::vector<FoundPack> out;
    scan_folder(install.customDir, false, out);
    scan_folder(install.tfDir / kDisabledFolderName, true, out);
    return out;
}

}  // namespace orvex
