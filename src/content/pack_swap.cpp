#include "content/pack_swap.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "app/app.hpp"
#include "core/fsutil.hpp"
#include "custom/folder_changes.hpp"
#include "platform/folder_ops.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

namespace {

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
        ORVEX_TRY(remove_tree(fs, f.old));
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

    if (auto removed = remove_tree(fs, f.old); !removed) {
        app.log.warn(log_target("content"),
                     fmt::format("could not remove {}: {}", display_path(f.old), removed.error().message()));
    }
    return {};
}

}  // namespace orvex
