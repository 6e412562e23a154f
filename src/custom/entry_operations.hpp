#pragma once
// Changes to one entry of the custom folders: enable (move from custom_disabled into
// custom), disable (the other way), delete, and the item to show in the file manager.
// A VPK directory file brings its numbered part files along.
//
// A name from the page is only ever matched against what the folder lists: it must
// pass the entry-name rule, it must equal exactly one listed item's name as text,
// and the work then uses that item's own on-disk path.

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/file_system.hpp"
#include "tf2/tf2_install.hpp"

namespace orvex {

// true: (custom, custom_disabled); false: (custom_disabled, custom). The first holds
// the entries in the state the flag names.
std::pair<std::filesystem::path, std::filesystem::path> entry_folders(const Tf2Install& install, bool enabled);

// The entry's on-disk paths: the named item first, then, for a VPK directory file,
// every non-folder item named as one of its numbered parts, in listing order.
// UNSAFE_PATH when the name breaks the entry-name rule (nothing on disk is touched
// before that test); NOT_FOUND when the folder cannot be listed, no item has exactly
// that name, or two on-disk names read as that same text.
Result<std::vector<std::filesystem::path>> find_entry_files(const std::filesystem::path& folder, std::string_view name);

// Moves the entry's files from `source` into `destination` (created when missing).
// ALREADY_EXISTS, naming the file, when any target is taken; nothing moves then.
// Each move never replaces anything and retries while the file is in use.
Status set_entry_enabled_blocking(FileSystem& fs, const std::filesystem::path& source,
                                  const std::filesystem::path& destination, std::string_view name);

// Removes the entry's files: a folder with everything in it, anything else (a link
// included) as one item.
Status delete_entry_blocking(FileSystem& fs, const std::filesystem::path& folder, std::string_view name);

}  // namespace orvex
