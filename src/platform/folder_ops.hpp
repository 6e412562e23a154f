#pragma once
// Removing a tree of the player's files through the file-system seam without
// ever following a link (a link is removed as a link; what it points at stays),
// and making sure a folder the program owns is a real folder.

#include <filesystem>

#include "core/error.hpp"
#include "platform/file_system.hpp"

namespace orvex {

// A missing path is success, a link at the path is removed as a link, anything
// else that is not a folder fails with "cannot remove". Inside the tree links
// are removed, never followed, and FIFOs and devices are unlinked without being
// opened. The walk works on open folder handles only (each folder opened with
// O_NOFOLLOW, listed through its handle, its entries removed relative to it), so
// a sub-folder swapped for a link while the removal runs never leads outside the
// tree: the link is removed instead. The folders above `folder` are the caller's
// and are looked up once. Failures name `folder`.
Status remove_tree(FileSystem& fs, const std::filesystem::path& folder);

// The same for the last component of `path` inside the open folder `parent`
// (where path.parent_path() was opened); the rest of `path` names it in messages.
Status remove_tree_at(FileSystem& fs, int parent, const std::filesystem::path& path);

// The folder `folder` below `base`, opened for work through its handle: `base` is
// looked up as it is (links on the way followed: the game's folder may well be
// one), every folder after it without following a link (ELOOP or ENOTDIR when one
// is a link). For the program's own folders inside the game's.
SysResult<UniqueFd> open_owned_folder(const std::filesystem::path& base, const std::filesystem::path& folder);

// remove_tree for a folder the program owns below `base`, reached as
// open_owned_folder reaches its parent. A link or a file on the way (or nothing
// there) means the folder is not where the program keeps it: nothing is removed,
// and that is success.
Status remove_owned_tree(FileSystem& fs, const std::filesystem::path& base, const std::filesystem::path& folder);

// A real folder at `path`: kept when it is one, made when nothing is there, and
// made after removing whatever else stands there (a link as a link, never what
// it points at; a file the program put there). For folders the program owns.
SysResult<void> ensure_real_folder(FileSystem& fs, const std::filesystem::path& path);

}  // namespace orvex
