#pragma once
// A depth-first walk of a folder tree on openat/fdopendir with an explicit stack.
//
// Each folder's items come in the order the file system lists them, and a folder's
// contents right after the folder itself (before its next sibling). The root is
// followed when it is a link (unless asked not to); links inside the tree are
// reported as links and never entered. What cannot be read (a folder that cannot be
// opened, an item that vanished) is skipped and the walk goes on. At most
// `max_open_folders` folders are open at a time: when the walk goes deeper, the rest
// of the oldest open listing is read into memory and that folder closed; a folder
// closed that way is opened again from the root, one component at a time and never
// through a link, when one of its sub-folders is entered later.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace orvex {

// From fstatat(AT_SYMLINK_NOFOLLOW) or the listing's own type.
enum class WalkKind { Folder, File, Link, Other };

struct WalkItem {
    std::string_view name;                 // as the file system spells it (bytes)
    std::span<const std::string> parents;  // the folders between the root and the item, outermost first
    WalkKind kind;
    std::uint64_t size = 0;                // a file's length; 0 for everything else
    std::size_t depth() const { return parents.size() + 1; }  // 1: directly inside the root
};

enum class WalkStep {
    Continue,  // go on; a folder is entered
    Skip,      // go on without entering this folder
    Stop,      // end the walk now
};

struct WalkOptions {
    bool follow_root = true;
    std::size_t max_open_folders = 10;  // at least 2
};

struct WalkCallbacks {
    std::function<WalkStep(const WalkItem&)> item;
    // After the last item of an entered folder; `folder` holds its parents and its own name.
    std::function<WalkStep(std::span<const std::string> folder)> folder_done;
};

enum class WalkEnd { Done, Stopped, RootUnreadable };

WalkEnd walk_tree(const std::filesystem::path& root, const WalkCallbacks& callbacks, WalkOptions options = {});

// The item's path below the root: parents and name joined with "/".
std::filesystem::path walk_item_path(const std::filesystem::path& root, const WalkItem& item);

}  // namespace orvex
