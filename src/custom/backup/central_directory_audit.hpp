#pragma once
// Two facts about an archive that libzip does not show. It turns every NUL of a stored
// name into a space before anyone can read the name, so a name the restore must refuse
// would pass as another; and it reads a member's local header without checking its
// signature, so a damaged one would only show, if at all, half way through extracting.
// This reads the central directory once, through a buffer, and each local header's
// signature; the archive's structure is otherwise left to libzip, and whatever this
// reader cannot follow counts as sound.

#include <cstdint>
#include <vector>

namespace orvex {

struct DirectoryAudit {
    // Positions in central-directory order, ascending.
    std::vector<std::uint64_t> names_with_nul;
    std::vector<std::uint64_t> damaged_local_headers;
};

// `fd` is the archive, read with pread (its offset is not moved).
DirectoryAudit audit_central_directory(int fd);

}  // namespace orvex
