/*
 * Assembles the App from the bottom up: folders, settings, HTTP clients, update component, and the
 * App itself last. The first step that fails returns its error, and whatever was built so far is
 * released by its owners. The API and download clients end up in the shared state, while the
 * update client is moved into the component.
 */
#include "compose/build_core.hpp"

#include "app/release_component.hpp"
#include "content/manifest_url.hpp"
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
    // A redirect of a pack file must pass the same rule as the manifest's file URLs.
    auto download_client = build_download_client(host.transport, is_allowed_file_url);
    if (!download_client) return fail(download_client.error());
    auto update_client = build_update_client(host.transport);
    if (!update_client) return fail(update_client.error());
    state->api_client = std::move(*api_client);
    state->download_client = std::move(*download_client);
    // A program image the host brought is kept. Otherwise one is made here, before the component
    // is given it and before host is moved into the App.
    if (!host.platform.program) host.platform.program = make_system_program_image(host.platform.env, host.platform.fs);
    auto update_component = make_release_component(std::move(*update_client), host.platform.program);
    auto app = std::make_unique<App>(std::move(host), std::move(paths), std::move(state));
    app->update_component = std::move(update_component);
    return app;
}

}  // namespace orvex
