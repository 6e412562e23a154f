/*
 * Works out where the folders of a pack lie, tells which of the two live ones is occupied, and
 * puts the previous version back when an interrupted swap left neither. The paths are only joined
 * from the install and the key; the other two functions take that result and look at the disk.
 */
#include "content/pack_paths.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "content/pack_swap.hpp"
#include "core/fsutil.hpp"
#include "platform/folder_changes.hpp"
#include "platform/no_follow.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {

PackPaths pack_paths(const Tf2Install& install, std::string_view key) {
    const std::string folder_name = std::string(kPackFolderPrefix) + std::string(key);
    const std::filesystem::path staging_root = install.tfDir / kStagingFolderName / "packs";
    return PackPaths{
        .enabled = install.customDir / folder_name,
        .disabled = install.tfDir / kDisabledFolderName / folder_name,
        .staging = staging_root / std::string(key),
        .old = staging_root / (std::string(key) + ".old"),
    };
}

InstalledPackDir installed_pack_dir(const PackPaths& paths) {
    auto present = [](const std::filesystem::path& p) {
        auto kind = node_kind(p);
        // Two layers: the outer one says whether the look worked, the inner one whether a node is
        // there.
        return kind && kind->has_value();
    };
    // The enabled folder wins when both exist.
    if (present(paths.enabled)) return {paths.enabled, false};
    if (present(paths.disabled)) return {paths.disabled, true};
    return {paths.enabled, false};
}

Status recover_interrupted_update(App& app, const PackPaths& paths) {
    // A look that fails is no reason to move anything.
    for (const auto* live : {&paths.enabled, &paths.disabled}) {
        auto kind = node_kind(*live);
        // Ends with success on a failed look as well as on a node found, so the code after the
        // loop runs only when both live folders are known to be absent.
        if (!kind || kind->has_value()) return {};
    }
    auto old = node_kind(paths.old);
    if (!old || !old->has_value()) return {};

    app.log.warn(log_target("content"),
                 fmt::format("recovering {} from an interrupted update", display_path(paths.enabled)));
    // The rename needs the parent of its target to exist.
    if (auto made = create_folders(*app.platform.fs, paths.enabled.parent_path()); !made)
        return fail(err::Io{std::move(made.error())});
    // Never over something that appeared at `enabled` since the look above.
    return run_on_calling_thread([&] { return move_folder(*app.platform.fs, paths.old, paths.enabled); });
}

}  // namespace orvex
