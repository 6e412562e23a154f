/*
 * Creates a folder with its missing parents by walking up to the first existing one, then making
 * the rest from the top down.
 */
#include "platform/folder_changes.hpp"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

namespace orvex {

namespace {

bool is_folder(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

SysResult<void> create_folders(FileSystem& fs, const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // For "/a/b/c" with only "/a" present this collects "/a/b/c" and "/a/b". The walk ends at an
    // empty path for relative names, and at the root, which is its own parent.
    for (std::filesystem::path p = folder; !p.empty() && !is_folder(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        auto made = fs.mkdir(*it);
        // Made by someone else meanwhile is as good as made here.
        if (!made && !(made.error().code == EEXIST && is_folder(*it))) return made;
    }
    return {};
}

}  // namespace orvex
