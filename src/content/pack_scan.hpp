#pragma once
// The file list of a pack folder made by hashing what it holds, for a repair
// or when the folder's marker cannot be trusted.

#include <filesystem>
#include <string_view>
#include <vector>

#include "content/local_pack.hpp"
#include "core/error.hpp"
#include "core/sync.hpp"

namespace orvex {

class App;

// Every regular file below `folder` with its digest and size, in the order the
// folder lists them; the marker at the root and ".part" files are left out.
// Links are neither followed nor listed, and nothing but a regular file is
// opened. A folder that is missing, or is itself a link, gives an empty list.
// One "planning" record per file hashed; CANCELLED is seen between files.
Result<std::vector<LocalFile>> scan_pack_files(App& app, std::string_view key, const std::filesystem::path& folder,
                                               const CancelToken& cancel);

}  // namespace orvex
