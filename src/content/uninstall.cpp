/*
 * Deletes a pack's folders while holding the pack's operation guard. The key is checked before
 * anything else because the guard's name and the folder paths are built from it, and the game
 * folder is resolved before the first removal, so a failure up to there deletes nothing.
 */
#include "content/uninstall.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/tf2_resolver.hpp"
#include "content/pack_paths.hpp"
#include "core/operations.hpp"
#include "platform/folder_ops.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {

Status uninstall_content_pack(App& app, std::string_view key) {
    if (!is_valid_pack_key(key)) return fail(invalid_input("invalid pack key"));
    auto guard = begin_operation(*app.state, content_operation_key(key));
    if (!guard) return fail(guard.error());
    auto install = resolve_tf2_install(app);
    if (!install) return fail(install.error());
    const PackPaths paths = pack_paths(*install, key);
    for (const auto* folder : {&paths.enabled, &paths.disabled})
        ORVEX_TRY(run_on_calling_thread([&] { return remove_tree(*app.platform.fs, *folder); }));
    // The staging folders are the program's own: one seen through a link is not there.
    for (const auto* folder : {&paths.staging, &paths.old})
        ORVEX_TRY(run_on_calling_thread([&] { return remove_owned_tree(*app.platform.fs, install->tfDir, *folder); }));
    // Reached only when all four removals succeeded; ORVEX_TRY returns the first error.
    app.log.info(log_target("content"), fmt::format("content {}: uninstalled", key));
    return {};
}

}  // namespace orvex
