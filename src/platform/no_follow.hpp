#pragma once
// Reading folders and files below a root without following links and without
// opening anything that is not a folder or a regular file: a FIFO would block
// the open, and opening a device can act on it. Everything here only reads.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "platform/file_system.hpp"

namespace orvex {

enum class NodeKind { Folder, Regular, Link, Other };

struct FolderEntry {
    std::string name;  // the raw bytes of the name
    NodeKind kind;
};

struct FolderListing {
    std::vector<FolderEntry> entries;  // in the order the system returned them
    // Set when the listing broke off; `entries` then holds what came before.
    std::optional<SystemError> error;
};

// The folder `name` inside the open folder `parent` (AT_FDCWD: a path), opened
// for listing. A link at `name` is not followed (ELOOP or ENOTDIR), and a FIFO or
// device there is refused with ENOTDIR before anything opens it.
SysResult<UniqueFd> open_folder_at(int parent, const std::filesystem::path& name);

// A regular file inside `parent`, opened for reading. A link, folder, FIFO,
// socket or device fails with ELOOP, EISDIR or EINVAL without being opened.
SysResult<UniqueFd> open_regular_at(int parent, const std::filesystem::path& name);

// The file or folder at a "/"-separated relative path below the open folder
// `root`, every component reached without following links. `regular` asks for
// a regular file at the end, else a folder.
SysResult<UniqueFd> open_below(int root, std::string_view relative, bool regular);

// What is at a "/"-separated relative path below the open folder `root`, itself
// (a link there is described, not followed), every folder on the way reached
// without following links. Nothing is opened at the end: a FIFO or device is
// only described.
SysResult<struct stat> stat_below(int root, std::string_view relative);

// The entries of an open folder ("." and ".." left out); the descriptor is used up.
FolderListing read_folder(UniqueFd folder);

// The kind of what is at `path` itself (a link is a link); nothing when it is absent.
SysResult<std::optional<NodeKind>> node_kind(const std::filesystem::path& path);

// A folder at `path` itself: a link to one is not, and neither is anything that
// cannot be looked at.
bool is_real_folder(const std::filesystem::path& path);

}  // namespace orvex
