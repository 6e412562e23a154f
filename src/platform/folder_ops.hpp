#pragma once
// Removing a tree of the player's files through the file-system seam without
// ever following a link (a link is removed as a link; what it points at stays).

#include <filesystem>

#include "core/error.hpp"
#include "platform/file_system.hpp"

namespace orvex {

// As the core's remove_tree: a missing path is success, a link at the path is
// removed as a link, anything else that is not a folder fails with "cannot
// remove". Inside the tree links are removed, never followed, and FIFOs and
// devices are unlinked without being opened. Failures name `folder`.
Status remove_tree(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace orvex
