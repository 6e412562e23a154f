#pragma once
// The files of a pack folder as the folder holds them: walked without
// following links, regular files only, named by "/"-separated relative text.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/unique_fd.hpp"
#include "platform/file_system.hpp"

namespace orvex {

// Opens regular files at "/"-separated paths below an open pack folder, each
// component reached without following links (see open_below). The folder of
// the last file stays open, since a manifest lists the files of one folder
// together.
class PackFileOpener {
public:
    explicit PackFileOpener(int root) : root_(root) {}
    SysResult<UniqueFd> open_regular(std::string_view relative);

private:
    int root_;
    std::string folder_;  // raw relative path of `folder_fd_`
    UniqueFd folder_fd_;
};

// Calls `visit` with the relative path text of every regular file under the
// root, in the order the file system lists them. Links are neither followed
// nor listed, FIFOs and devices are skipped unopened, the marker at the root is
// left out (one in a sub-folder is not), and parts that cannot be read are
// skipped. A name that is not UTF-8 is written with U+FFFD in its place.
void walk_relative_files(const std::filesystem::path& root, const std::function<void(std::string)>& visit);

// walk_relative_files as a list.
std::vector<std::string> list_pack_files(const std::filesystem::path& root);

// The paths not in `listed`, in order, compared byte for byte; reuses the list.
std::vector<std::string> filter_unlisted_paths(std::vector<std::string> paths,
                                               const std::unordered_set<std::string>& listed);

}  // namespace orvex
