#include "custom/entry_operations.hpp"

#include <sys/stat.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "custom/folder_items.hpp"
#include "custom/no_replace_moves.hpp"
#include "platform/folder_changes.hpp"
#include "platform/folder_ops.hpp"
#include "platform/no_follow.hpp"
#include "tf2/entry_names.hpp"
#include "tf2/folder_names.hpp"

namespace orvex {

namespace {

// Anything at all, a dangling link included, takes the place.
bool is_taken(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::pair<std::filesystem::path, std::filesystem::path> entry_folders(const Tf2Install& install, bool enabled) {
    std::filesystem::path custom = install.customDir;
    std::filesystem::path disabled = install.tfDir / kDisabledFolderName;
    if (enabled) return {custom, disabled};
    return {disabled, custom};
}

Result<std::vector<std::filesystem::path>> find_entry_files(const std::filesystem::path& folder, std::string_view name) {
    if (!is_safe_entry_name(name)) return fail(err::UnsafePath{std::string(name)});
    auto items = read_dir_named(folder);
    if (!items) return fail(err::NotFound{std::string(name)});

    const DirItem* match = nullptr;
    for (const DirItem& item : *items) {
        if (item.name != name) continue;
        // Two names on disk that are not UTF-8 can read as the same text; which one
        // the player meant cannot be told, so neither is touched.
        if (match) return fail(err::NotFound{std::string(name)});
        match = &item;
    }
    if (!match) return fail(err::NotFound{std::string(name)});

    std::vector<std::filesystem::path> files{match->path};
    if (auto base = vpk_dir_base(name)) {
        for (const DirItem& item : *items) {
            // A folder named like a part is an entry of its own, never part of the VPK.
            if (&item == match || item.is_folder()) continue;
            if (is_vpk_chunk_of(*base, item.name)) files.push_back(item.path);
        }
    }
    return files;
}

Status set_entry_enabled_blocking(FileSystem& fs, const std::filesystem::path& source,
                                  const std::filesystem::path& destination, std::string_view name) {
    auto files = find_entry_files(source, name);
    if (!files) return fail(std::move(files.error()));
    if (auto made = create_folders(fs, destination); !made) return fail(err::Io{std::move(made.error())});

    std::vector<std::filesystem::path> targets;
    for (const auto& file : *files) {
        std::filesystem::path target = destination / file.filename();
        if (is_taken(target)) return fail(err::AlreadyExists{display_path(file.filename())});
        targets.push_back(std::move(target));
    }
    NoReplaceMoves moves(fs);
    for (std::size_t i = 0; i < files->size(); ++i) ORVEX_TRY(rename_with_retry((*files)[i], targets[i], moves));
    return {};
}

Status delete_entry_blocking(FileSystem& fs, const std::filesystem::path& folder, std::string_view name) {
    auto files = find_entry_files(folder, name);
    if (!files) return fail(std::move(files.error()));
    for (const auto& file : *files) {
        // A link to a folder goes as a link; only a real folder is emptied first.
        if (is_real_folder(file)) {
            auto removed = remove_tree(fs, file);
            if (removed) continue;
            if (const auto* io = removed.error().as<err::Fs>()) return fail(err::Fs{"cannot delete", io->path, io->source});
            return removed;  // IN_USE names the entry already
        }
        if (auto removed = fs.unlink(file); !removed) return fail(fs_error("cannot delete", file, std::move(removed.error())));
    }
    return {};
}

}  // namespace orvex
