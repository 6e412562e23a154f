/*
 * Walks the enabled and then the disabled custom folder and turns each regular file into a pair of
 * disk path and member name. The walk's callback does the filtering and the checks; since it can
 * only steer the walk, it puts an error into a shared variable and stops, and the outer loop
 * returns that error. The set of member names and the item list span both walks, so duplicates and
 * the member limit are judged for the whole archive. Files to leave out are compared by resolved
 * path, not by the spelling the caller used.
 */
#include "custom/backup/backup_file_list.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "custom/backup/backup_format.hpp"
#include "custom/backup/member_paths.hpp"
#include "custom/tree_walk.hpp"
#include "tf2/folder_names.hpp"

namespace orvex {

namespace {

std::string text_of(std::string_view bytes) { return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes); }

// The folder's path with every link resolved; none when it cannot be resolved.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& p) {
    // canonical needs an existing path; the error code keeps a missing folder from throwing.
    std::error_code ec;
    auto r = std::filesystem::canonical(p, ec);
    if (ec) return std::nullopt;
    return r;
}

// A path whose folder is resolved (the file itself may not exist yet).
std::optional<std::filesystem::path> resolved_file(const std::filesystem::path& p) {
    // A bare "mine.zip" is looked up in the working directory. Only the folder is resolved, so a
    // link standing at the file's own name is not followed.
    auto folder = resolved(p.has_parent_path() ? p.parent_path() : std::filesystem::path("."));
    if (!folder || !p.has_filename()) return std::nullopt;
    return *folder / p.filename();
}

}  // namespace

Result<std::vector<BackupItem>> build_backup_file_list(const std::filesystem::path& tf_dir,
                                                       const BackupListOptions& options) {
    std::vector<std::filesystem::path> leave_out;
    for (const auto& p : options.leave_out)
        if (auto r = resolved_file(p)) leave_out.push_back(std::move(*r));

    std::vector<BackupItem> items;
    std::unordered_set<std::string> members;
    std::optional<AppError> refused;
    for (std::string_view top : {std::string_view("custom"), kDisabledFolderName}) {
        const std::filesystem::path root = tf_dir / top;
        // Below the root the walk never follows a link, so the resolved root joined with
        // the walked names is the file's real path, comparable with the destination's.
        const std::optional<std::filesystem::path> real_root = resolved(root);
        WalkCallbacks callbacks;
        callbacks.item = [&](const WalkItem& item) -> WalkStep {
            // Depth 1 limits this to the top level: "orvex-hud" directly in the root is skipped,
            // while "mypack/orvex-hud" is kept.
            if (item.depth() == 1 && !options.include_orvex_packs && text_of(item.name).starts_with("orvex-"))
                return WalkStep::Skip;
            // Continue lets the walk enter a folder; folders get no member of their own, so empty
            // ones are not archived.
            if (item.kind != WalkKind::File) return WalkStep::Continue;

            std::string member(top);
            bool portable = true;
            auto add = [&](std::string_view bytes) {
                std::string component = text_of(bytes);
                // One bad component marks the whole name, and later good ones cannot clear it.
                portable = portable && is_backup_component(component);
                member += '/';
                member += component;
            };
            for (const std::string& parent : item.parents) add(parent);
            add(item.name);

            std::filesystem::path path = walk_item_path(root, item);
            // This comes before the checks below, so a file left out can neither cause a refusal
            // nor count towards the limit.
            if (real_root && !leave_out.empty()) {
                std::filesystem::path real = walk_item_path(*real_root, item);
                for (const auto& p : leave_out)
                    if (real == p) return WalkStep::Continue;
            }
            // Distinct file names can collide once invalid bytes are replaced: "a" followed by
            // byte FE and "a" followed by byte FF may both read as "a" with U+FFFD. The second
            // insert then fails and the backup is refused.
            if (!portable || !members.insert(member).second) {
                refused = err::UnsafePath{display_path(path)};
                return WalkStep::Stop;
            }
            // Tested before the push: with 199,998 items one more is accepted, giving 199,999
            // files plus the marker, exactly 200,000 members. The next file is refused.
            if (items.size() + 1 >= kMaxBackupMembers) {  // the marker is a member too
                refused = invalid_input(fmt::format("backup has more than {} entries", kMaxBackupMembers));
                return WalkStep::Stop;
            }
            items.push_back({std::move(path), std::move(member)});
            return WalkStep::Continue;
        };
        walk_tree(root, callbacks);
        if (refused) return fail(std::move(*refused));
    }
    return items;
}

}  // namespace orvex
