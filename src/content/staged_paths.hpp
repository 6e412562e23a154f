#pragma once
// The staging folder where an install assembles a pack's next version, and the
// places of single files in it. An earlier run that stopped may have left
// anything there, even a file where a folder is needed or the reverse; those
// are cleared before a file is placed, so a pack never stays uninstallable.

#include <filesystem>
#include <string_view>

#include "content/manifest.hpp"
#include "core/error.hpp"
#include "platform/file_system.hpp"

namespace orvex {

class FileHasher;

// The staging folder and its missing ancestors. The folders the program owns
// between the tf folder and it ("orvex_staging", "packs", the key) must be real
// folders: a file or link in one's place is removed first.
Status make_staging_folder(FileSystem& fs, const std::filesystem::path& staging);

// Makes the manifest path `relative` placeable below `staging`: every folder on
// the way is a real folder (a file, link or other node in its place removed, a
// missing one made), and at the path itself, and at its ".part" sibling, stands
// nothing or a regular file that no other name shares (a folder there goes with
// its contents, anything else is unlinked). A file already placed stays.
Result<std::filesystem::path> prepare_staged_path(FileSystem& fs, const std::filesystem::path& staging,
                                                  std::string_view relative);

// True when a regular file (never a link) is at `path` with the manifest's size
// and digest. The length is compared before anything is read. Never fails.
bool staged_file_is_valid(const std::filesystem::path& path, const ManifestFile& file);
// The same with a hasher the caller keeps for many files.
bool staged_file_is_valid(const std::filesystem::path& path, const ManifestFile& file, FileHasher& hasher);
// The same for a regular file already opened (read from its current offset).
bool opened_file_is_valid(int fd, const ManifestFile& file, FileHasher& hasher);

}  // namespace orvex
