#pragma once
// Walks a pack folder (or its staged copy) without following links, a folder
// reported before what it holds, and names each entry the way manifests name
// files: components joined with "/".

#include <functional>
#include <string>

#include "platform/file_system.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

struct PackTreeEntry {
    // The raw bytes of the path below the root, "/"-joined: what opens or removes it.
    std::string raw;
    // The text a manifest path is compared with. A component that is not UTF-8
    // ends it: the components before it are kept, the rest dropped.
    std::string text;
    NodeKind kind = NodeKind::Other;
};

// Calls `visit` for every entry below the open folder `root` in the order the
// system lists them, each folder before its contents; links are reported, not
// followed. The first folder that cannot be opened or listed ends the walk with
// its error; `visit` returning false ends it with success.
SysResult<void> walk_pack_tree(int root, const std::function<bool(const PackTreeEntry&)>& visit);

}  // namespace orvex
