#include "content/staged_paths.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/file_hash.hpp"
#include "platform/folder_changes.hpp"
#include "platform/folder_ops.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

namespace {

// Nothing, or a regular file, at `path`; with `sole_name`, one that no other
// name shares (a ".part" is appended to, and writing to a shared file would
// change that other file; a finished file is only ever replaced by a rename).
Status clear_wrong_leaf(FileSystem& fs, const std::filesystem::path& path, bool sole_name) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(err::Io{SystemError::from_errno(errno)});
    }
    if (S_ISREG(st.st_mode) && (!sole_name || st.st_nlink == 1)) return {};
    if (S_ISDIR(st.st_mode)) return remove_tree(fs, path);
    // A link, a FIFO or device, or a shared ".part": the name goes, the node
    // it names stays untouched.
    auto removed = fs.unlink(path);
    if (!removed && removed.error().code != ENOENT) return fail(err::Io{std::move(removed.error())});
    return {};
}

}  // namespace

Status make_staging_folder(FileSystem& fs, const std::filesystem::path& staging) {
    // staging = tf / "orvex_staging" / "packs" / key: the tf folder is the game's,
    // the three below it are ours.
    const std::filesystem::path packs = staging.parent_path();
    const std::filesystem::path root = packs.parent_path();
    if (auto made = create_folders(fs, root.parent_path()); !made) return fail(err::Io{std::move(made.error())});
    for (const auto* folder : {&root, &packs, &staging})
        if (auto made = ensure_real_folder(fs, *folder); !made) return fail(err::Io{std::move(made.error())});
    return {};
}

Result<std::filesystem::path> prepare_staged_path(FileSystem& fs, const std::filesystem::path& staging,
                                                  std::string_view relative) {
    auto dest = join_manifest_path(staging, relative);
    if (!dest) return dest;
    if (auto made = create_folders(fs, staging); !made) return fail(err::Io{std::move(made.error())});
    std::filesystem::path folder = staging;
    for (std::size_t start = 0, slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
        folder /= std::string(relative.substr(start, slash - start));
        if (auto made = ensure_real_folder(fs, folder); !made) return fail(err::Io{std::move(made.error())});
    }
    ORVEX_TRY(clear_wrong_leaf(fs, *dest, false));
    std::filesystem::path part = *dest;
    part += ".part";
    ORVEX_TRY(clear_wrong_leaf(fs, part, true));
    return dest;
}

bool staged_file_is_valid(const std::filesystem::path& path, const ManifestFile& file, FileHasher& hasher) {
    auto fd = open_regular_at(AT_FDCWD, path);
    return fd && opened_file_is_valid(fd->get(), file, hasher);
}

bool opened_file_is_valid(int fd, const ManifestFile& file, FileHasher& hasher) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != file.size) return false;
    auto hashed = hasher.hash(fd);
    return hashed && hashed->size == file.size && hashed->sha256 == file.sha256;
}

}  // namespace orvex

namespace orvex {

bool staged_file_is_valid(const std::filesystem::path& path, const ManifestFile& file) {
    FileHasher hasher;
    return staged_file_is_valid(path, file, hasher);
}

}  // namespace orvex
