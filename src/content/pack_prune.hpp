#pragma once
// Clears from a staged pack folder everything the manifest does not list:
// files of earlier versions, leftover ".part" files, an earlier attempt's marker.

#include <filesystem>
#include <string>
#include <unordered_set>

#include "core/error.hpp"
#include "platform/file_system.hpp"

namespace orvex {

// Deletes below `root` every file, link or other node whose "/"-joined path is
// not in `keep` (a link is deleted itself, never followed), then removes the
// folders that are empty when their turn comes, each before its sub-folders.
// A missing root is success. A listing or delete that fails is IO; what was
// deleted before stays deleted.
Status prune_pack_dir(FileSystem& fs, const std::filesystem::path& root, const std::unordered_set<std::string>& keep);

}  // namespace orvex
