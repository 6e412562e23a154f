/*
 * Lists a folder's zip files with size and time by reading its entries, asking for each one's
 * metadata and sorting the result.
 */
#include "custom/backup/backup_list.hpp"

#include <algorithm>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/text.hpp"

namespace orvex {

namespace {

struct DirCloser {
    // unique_ptr does not call its deleter for null, so a failed opendir never reaches closedir.
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

nlohmann::ordered_json backup_info_json(const BackupInfo& info) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = info.path.native();
    j["name"] = info.name;
    j["size"] = info.size;
    j["created"] = info.created;
    return j;
}

std::vector<BackupInfo> list_backups_in(const std::filesystem::path& folder) {
    std::vector<BackupInfo> found;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return found;
    // A null result means the end or a read error alike; both keep what was found.
    while (const dirent* d = ::readdir(dir.get())) {
        std::string_view raw = d->d_name;
        std::string name = is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw);
        if (name.size() < 4 || !name.ends_with(".zip")) continue;
        struct stat st {};
        // Asking relative to the open folder keeps the lookup in the folder being listed. A link
        // whose target is gone fails here and is skipped.
        if (::fstatat(::dirfd(dir.get()), d->d_name, &st, 0) != 0) continue;
        const auto secs = st.st_mtim.tv_sec;
        // raw points into the directory entry, not into name, so moving name leaves the path
        // intact.
        found.push_back({folder / raw, std::move(name), static_cast<std::uint64_t>(st.st_size),
                         secs < 0 ? 0 : static_cast<std::uint64_t>(secs)});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const BackupInfo& a, const BackupInfo& b) { return a.created > b.created; });
    return found;
}

}  // namespace orvex
