#pragma once
// The four folders of one pack, the folder an installed pack lives in, and the
// recovery of a pack whose folder swap was cut short.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "tf2/folder_names.hpp"
#include "tf2/tf2_install.hpp"

namespace orvex {

class App;

struct PackPaths {
    std::filesystem::path enabled;   // custom/orvex-KEY
    std::filesystem::path disabled;  // custom_disabled/orvex-KEY
    std::filesystem::path staging;   // orvex_staging/packs/KEY, where an install assembles
    std::filesystem::path old;       // orvex_staging/packs/KEY.old, the previous version during a swap
};

// Touches no disk and does not check the key: callers have checked it.
PackPaths pack_paths(const Tf2Install& install, std::string_view key);

struct InstalledPackDir {
    std::filesystem::path dir;
    bool disabled = false;
};

// `enabled` when something is there, else `disabled` when something is there,
// else `enabled` (where an install would put it). A link counts as something
// and is never followed; a failed look counts as nothing.
InstalledPackDir installed_pack_dir(const PackPaths& paths);

// With neither live folder present and the previous version waiting in `old`
// (a swap stopped between its two moves), moves `old` back to `enabled`.
Status recover_interrupted_update(App& app, const PackPaths& paths);

}  // namespace orvex
