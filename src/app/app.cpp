/*
 * Assembles the core in one pass: paths, settings, the two HTTP clients, then the App that owns
 * them. The first failure returns its error and no App.
 */
#include "app/app.hpp"

#include "service/service_clients.hpp"

namespace orvex {

Result<std::unique_ptr<App>> build_core(CoreHost host) {
    AppPaths paths = resolve_app_paths(host.platform.env, host.config.identifier);
    if (!paths.config_dir) return fail(paths.config_dir.error());
    auto settings_path = *paths.config_dir / "settings.json";
    Settings settings = load_settings(settings_path, *host.log);
    auto state = std::make_unique<AppState>(settings_path, std::move(settings));
    auto api_client = build_api_client();
    if (!api_client) return fail(api_client.error());
    auto download_client = build_download_client();
    if (!download_client) return fail(download_client.error());
    state->api_client = std::move(*api_client);
    state->download_client = std::move(*download_client);
    // Moved last because the steps above still read the host; App's constructor dereferences log,
    // events and tasks, so none may be null.
    return std::make_unique<App>(std::move(host), std::move(paths), std::move(state));
}

}  // namespace orvex
