#pragma once
// Putting a staged pack in the place of the live one with two folder moves, and
// moving the previous version back when the second move fails.

#include <filesystem>

#include "core/error.hpp"
#include "platform/file_system.hpp"

namespace orvex {

class App;

// A folder move that never replaces what is at `to` (an empty folder that
// appeared there included), waiting out a busy folder like any retried move.
Status move_folder(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

// remove_tree for the folder a previous version waits in, its sub-folders removed
// side by side on the worker pool, each through the handle of `old` (opened
// without following a link), so a folder swapped for a link never leads outside.
Status remove_previous_version(App& app, const std::filesystem::path& old);

struct SwapFolders {
    std::filesystem::path staging;  // the complete new version
    std::filesystem::path live;     // where the pack lives now, or will
    std::filesystem::path old;      // where the previous version waits during the swap
};

// Makes the parents of `live` and `old`, sets aside a live folder in `old`
// (after clearing what an earlier run left there), moves `staging` into its
// place, and removes `old`. When the move of `staging` fails the previous version
// goes back ("rollback failed: {}" logged when that fails too) and the error of
// the move is returned. A leftover `old` that cannot be removed afterwards is
// only logged: the new version is live by then.
Status swap_in_staged_pack(App& app, const SwapFolders& folders);

}  // namespace orvex
