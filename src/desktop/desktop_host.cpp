#include "desktop/desktop_host.hpp"

#include <fmt/format.h>

#include "account/startup.hpp"
#include "app/core_host.hpp"
#include "app/updater.hpp"
#include "compose/build_core.hpp"
#include "compose/command_table.hpp"
#include "core/log.hpp"
#include "core/site_origin.hpp"
#include "core/text.hpp"
#include "desktop/deep_link.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/ui_thread.hpp"
#include "platform/paths.hpp"

namespace orvex {

namespace {

std::optional<double> primary_monitor_scale() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return static_cast<double>(gdk_monitor_get_scale_factor(monitor));
}

std::filesystem::path executable_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

}  // namespace

DesktopHost::DesktopHost(DesktopContext context, Logger& log, std::shared_ptr<Opener> opener, EnvLookup env,
                         GtkApplication* application)
    : context_(std::move(context)),
      log_(log),
      opener_(std::move(opener)),
      env_(std::move(env)),
      application_(application),
      bridge_(log, context_.acl, make_invoke_key()),
      window_(context_, log) {}

Status DesktopHost::setup_core(TransportOverrides transport) {
    // The core: its folders, the settings and the shared state, with events going to
    // the page through the bridge and window requests coming back to this host.
    HostHooks hooks;
    hooks.opener = opener_;
    // The core holds this host only through the shell interface; the host outlives it.
    hooks.shell = std::shared_ptr<DesktopShell>(std::shared_ptr<DesktopShell>(), this);
    hooks.events = &bridge_;
    hooks.tasks = &tasks_;
    hooks.exit = [this](int code) { quit(code); };
    hooks.transport = std::move(transport);
    auto built = build_core(system_core_host(context_.app, env_, log_, std::move(hooks)));
    if (!built) return fail(built.error());
    app_ = std::move(*built);
    table_ = build_command_table();
    bridge_.bind(*app_, table_);
    return {};
}

Status DesktopHost::setup_shell(const std::vector<std::string>& args) {
    // The settings as loaded at start: the tray's favourites, and the site the start-up line names.
    const Settings loaded = read_settings(*app_->state);
    const std::string site = site_url(loaded.siteUrl);

    // The tray, whose menu lists the favourites; it may have no host to show it.
    const auto image = tray_icon_for_scale(primary_monitor_scale(), *context_.icons, context_.default_window_icon);
    const auto icon_dir = app_->paths.data_dir ? *app_->paths.data_dir / "tray" : std::filesystem::temp_directory_path();
    ORVEX_TRY(tray_.create(context_.app.product_name, build_tray_menu(loaded.favorites), image, icon_dir,
                           [this](const std::string& id) { on_tray_menu_event(*app_, *this, id); }));

    // Deep links: the schemes are registered with the desktop so a browser hands their
    // links to this program. A failed registration is only logged: everything but the
    // links from outside works without it.
    schemes_ = deep_link_schemes(context_.app);
    if (!schemes_.empty()) {
        auto data_home = xdg_base_dir(env_, "XDG_DATA_HOME", ".local/share");
        Status registered = data_home ? register_url_schemes(*data_home / "applications", executable_path(),
                                                             context_.app.product_name, schemes_)
                                      : Status(fail(data_home.error()));
        if (!registered)
            log_.warn(kLogRoot, fmt::format("deep link registration failed: {}", registered.error().message()));
    }

    // A second launch's links go out as the deep-link event, which the page sees and
    // this listener hands to the core. This launch's own links wait for the start-up
    // task, so the stored session is restored before a link is handled.
    bridge_.listen_native(kDeepLinkEvent, [this](const nlohmann::ordered_json& payload) { on_deep_link_urls(payload); });
    std::vector<std::string> launch_links = deep_links_in(args, schemes_);
    startup_task(*app_, std::move(launch_links));

    // Update checks repeat for as long as the process lives; the loop is never stopped.
    if (updater_configured(context_.app)) start_update_loop(*app_);
    else log_.info(log_target("updater"), "updates are not configured for this build");

    log_.info(kLogRoot, fmt::format("{} {} started (site {})", context_.app.product_name, context_.app.version, site));
    return {};
}

Status DesktopHost::create_main_window(bool automation) {
    // The core is not built yet; its folders are the same ones, resolved the same way.
    const AppPaths paths = resolve_app_paths(env_, context_.app.identifier);
    auto web_dir = paths.data_dir ? *paths.data_dir / "webview" : std::filesystem::path();
    MainWindowHooks hooks{[this] { return on_close_request(); }, opener_, std::nullopt};
    if (automation) hooks.automation = AutomationHooks{context_.app.product_name, context_.app.version, [this] { quit(0); }};
    return window_.create(application_, bridge_, web_dir, std::move(hooks));
}

CloseAction DesktopHost::on_close_request() { return decide_close(app_->state->settings); }

void DesktopHost::on_second_instance(const std::vector<std::string>& args, const std::string&) {
    auto links = deep_links_in(args, schemes_);
    if (!links.empty()) bridge_.emit(kDeepLinkEvent, nlohmann::ordered_json(links));
    focus_main_window();
}

void DesktopHost::on_deep_link_urls(const nlohmann::ordered_json& payload) {
    if (!payload.is_array()) return;
    std::vector<std::string> urls;
    for (const auto& u : payload) {
        if (!u.is_string()) return;
        urls.push_back(u.get<std::string>());
    }
    handle_deep_links(*app_, urls);
}

void DesktopHost::focus_main_window() {
    post_to_ui([this] { window_.focus(); });
}

void DesktopHost::favorites_changed(const std::vector<FavoriteServer>& favorites) {
    post_to_ui([this, favorites] {
        if (!tray_.exists()) return;
        auto updated = tray_.set_menu(build_tray_menu(favorites));
        if (!updated)
            log_.warn(log_target("tray"), fmt::format("tray menu update failed: {}", updated.error().message()));
    });
}

void DesktopHost::quit(int code) {
    post_to_ui([this, code] {
        exit_code_ = code;
        g_application_quit(G_APPLICATION(application_));
    });
}

}  // namespace orvex
