#pragma once
// Folders made on the player's disk through the file-system seam, so that tests can
// refuse any single step.

#include <filesystem>

#include "platform/file_system.hpp"

namespace orvex {

// The folder and every missing parent; success when it is there already (a link
// to a folder counts). Fails when something that is no folder stands in the way.
SysResult<void> create_folders(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace orvex
