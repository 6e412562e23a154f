/*
 * Builds the App from the host; an unresolved configuration directory is the one failure it
 * reports.
 */
#include "core/app.hpp"

namespace orvex {

Result<std::unique_ptr<App>> build_core(CoreHost host) {
    AppPaths paths = resolve_app_paths(host.platform.env, host.config.identifier);
    if (!paths.config_dir) return fail(paths.config_dir.error());
    auto settings_path = *paths.config_dir / "settings.json";
    Settings settings = load_settings(settings_path, *host.log);
    auto state = std::make_unique<AppState>(settings_path, std::move(settings));
    // host and paths are moved from here, so reads of them must come earlier.
    return std::make_unique<App>(std::move(host), std::move(paths), std::move(state));
}

}  // namespace orvex
