#include "content/pack_swap.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>

#include "app/app.hpp"
#include "core/cpu_count.hpp"
#include "core/fan_out.hpp"
#include "core/fsutil.hpp"
#include "platform/folder_changes.hpp"
#include "platform/folder_ops.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

namespace {

// Sub-folders of a previous version removed at once; its files are mostly links
// to the live ones, so the removal is bound by the folder updates, which go
// side by side when they are in different folders.
constexpr std::size_t kMaxRemovers = 8;

class NoReplaceRenames final : public RenameOps {
public:
    explicit NoReplaceRenames(FileSystem& fs) : fs_(fs) {}
    std::expected<void, SystemError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return fs_.rename_no_replace(from, to);
    }
    void sleep(std::chrono::milliseconds delay) override { fs_.sleep(delay); }

private:
    FileSystem& fs_;
};

Status make_parent(FileSystem& fs, const std::filesystem::path& path) {
    if (!path.has_parent_path()) return {};
    if (auto made = create_folders(fs, path.parent_path()); !made) return fail(err::Io{std::move(made.error())});
    return {};
}

// The renames of the swap reach the disk once their folders are flushed; a
// crash before that leaves the state before them, which the next run recovers.
void flush_parent(FileSystem& fs, const std::filesystem::path& path) { (void)fsync_folder(fs, path.parent_path()); }

}  // namespace

Status move_folder(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to) {
    NoReplaceRenames renames(fs);
    return rename_with_retry(from, to, renames);
}

Status remove_previous_version(App& app, const std::filesystem::path& old) {
    FileSystem& fs = *app.platform.fs;
    // The folders above are the program's staging area, looked up as they are;
    // `old` itself and everything in it only through handles, never through a link.
    UniqueFd above(::open(old.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (above) {
        if (auto top = open_folder_at(above.get(), old.filename())) {
            std::vector<std::string> folders;
            if (auto listed = open_folder_at(top->get(), ".")) {
                for (FolderEntry& e : read_folder(std::move(*listed)).entries)
                    if (e.kind == NodeKind::Folder) folders.push_back(std::move(e.name));
            }
            const std::size_t removers = std::clamp<std::size_t>(usable_cpu_count(), 1, kMaxRemovers);
            // A failure here is only left over: the last pass below meets it again and reports it.
            (void)fan_out(app.tasks, folders.size(), removers, CancelToken{},
                          [&](std::size_t i, const CancelToken&) -> Status {
                              return remove_tree_at(fs, top->get(), old / folders[i]);
                          });
        }
    }
    // The files at the top, whatever was left, and the folder itself.
    return remove_tree(fs, old);
}

Status swap_in_staged_pack(App& app, const SwapFolders& f) {
    FileSystem& fs = *app.platform.fs;
    ORVEX_TRY(make_parent(fs, f.live));
    ORVEX_TRY(make_parent(fs, f.old));

    auto kind = node_kind(f.live);
    const bool existed = kind && kind->has_value();
    if (existed) {
        // `old` is the program's own place: a file left there is cleared like a folder would be.
        if (auto left = node_kind(f.old); left && *left && **left != NodeKind::Folder) {
            if (auto removed = fs.unlink(f.old); !removed && removed.error().code != ENOENT)
                return fail(fs_error("cannot remove", f.old, std::move(removed.error())));
        }
        ORVEX_TRY(remove_previous_version(app, f.old));
        // Flushed with the second move: a journalling file system keeps the two
        // renames in order, and either state before the flush is recovered.
        ORVEX_TRY(move_folder(fs, f.live, f.old));
    }
    if (auto moved = move_folder(fs, f.staging, f.live); !moved) {
        if (existed) {
            if (auto back = move_folder(fs, f.old, f.live); !back) {
                app.log.error(log_target("content"), fmt::format("rollback failed: {}", back.error().message()));
            } else {
                flush_parent(fs, f.live);
            }
        }
        return moved;
    }
    // Both folders at once: a journalling file system commits them together.
    PoolJob flushed(app.tasks, [&] {
        flush_parent(fs, f.staging);
        return Status{};
    });
    flush_parent(fs, f.live);
    (void)flushed.wait();

    if (auto removed = remove_previous_version(app, f.old); !removed) {
        app.log.warn(log_target("content"),
                     fmt::format("could not remove {}: {}", display_path(f.old), removed.error().message()));
    }
    return {};
}

}  // namespace orvex
