#pragma once
// The packs installed in the TF2 folders, found by their folder names and markers.

#include <vector>

#include "content/local_pack.hpp"
#include "tf2/tf2_install.hpp"

namespace orvex {

struct FoundPack {
    LocalPack pack;
    bool disabled = false;  // found in custom_disabled
};

// custom first, then custom_disabled, each in the order the folder lists them.
// A folder counts when its name is "orvex-" and a valid key, it is a real
// folder (a link of that name is not followed) and its marker names that key.
// A folder that cannot be listed adds nothing; a listing that breaks off keeps
// what it found.
std::vector<FoundPack> scan_installed_packs(const Tf2Install& install);

}  // namespace orvex
