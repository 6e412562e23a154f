/*
 * Reads a folder's items through one open directory handle and reduces each stat result to the few
 * fields the listing needs, keeping the text of a name apart from the bytes that reach the item.
 */
#include "custom/folder_items.hpp"

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/text.hpp"

namespace orvex {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

ItemMeta meta_of(const struct stat& st) {
    ItemMeta m;
    m.folder = S_ISDIR(st.st_mode);
    m.regular = S_ISREG(st.st_mode);
    // Only a regular file's st_size is a content length, so everything else reports 0.
    m.size = m.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    m.mtime_sec = st.st_mtim.tv_sec;
    m.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return m;
}

std::string text_of(std::string_view bytes) { return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes); }

}  // namespace

std::optional<std::vector<DirItem>> read_dir_named(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    std::vector<DirItem> items;
    while (const dirent* d = ::readdir(dir.get())) {
        std::string_view raw = d->d_name;
        if (raw == "." || raw == "..") continue;
        DirItem item{text_of(raw), folder / raw, std::nullopt};
        struct stat st {};
        // Flag 0 follows links, so a dangling link fails here; it stays in the list without
        // metadata, and is_folder() is then false.
        if (::fstatat(::dirfd(dir.get()), d->d_name, &st, 0) == 0) item.meta = meta_of(st);
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<ItemMeta> read_item_meta(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return meta_of(st);
}

std::optional<std::uint64_t> unix_seconds(const ItemMeta& meta) {
    // A negative time would become a huge number in the unsigned cast.
    if (meta.mtime_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(meta.mtime_sec);
}

}  // namespace orvex
