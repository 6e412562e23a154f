#include "desktop/desktop_host.hpp"

#include <fmt/format.h>

#include "account/startup.hpp"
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

Status DesktopHost::setup_app(const std::vector<std::string>& args, TransportOverrides transport) {
    // Steps 1-2 and 6-7: folders, settings, shared state (the updater slot lives in App).
    CoreHost host;
    host.config = context_.app;
    host.platform.env = env_;
    host.platform.opener = opener_;
    // The core holds this host only through the shell interface; the host outlives it.
    host.platform.shell = std::shared_ptr<DesktopShell>(std::shared_ptr<DesktopShell>(), this);
    host.log = &log_;
    host.events = &bridge_;
    host.tasks = &tasks_;
    host.transport = std::move(transport);
    host.exit = [this](int code) { quit(code); };
    auto built = build_core(std::move(host));
    if (!built) return fail(built.error());
    app_ = std::move(*built);
    table_ = build_command_table();
    bridge_.bind(*app_, table_);

    // Steps 3-4.
    const Settings loaded = read_settings(*app_->state);
    const std::string site = site_url(loaded.siteUrl);

    // Steps 8-9: the tray, from the favourites loaded at start.
    const auto image = tray_icon_for_scale(primary_monitor_scale(), *context_.icons, context_.default_window_icon);
    const auto icon_dir = app_->paths.data_dir ? *app_->paths.data_dir / "tray" : std::filesystem::temp_directory_path();
    ORVEX_TRY(tray_.create(context_.app.product_name, build_tray_menu(loaded.favorites), image, icon_dir,
                           [this](const std::string& id) { on_tray_menu_event(*app_, *this, id); }));

    // Step 10: a failed registration is only logged.
    schemes_ = configured_schemes(context_.app);
    if (!schemes_.empty()) {
        auto data_home = xdg_base_dir(env_, "XDG_DATA_HOME", ".local/share");
        Status registered = data_home ? register_url_schemes(*data_home / "applications", executable_path(),
                                                             context_.app.product_name, schemes_)
                                      : Status(fail(data_home.error()));
        if (!registered)
            log_.warn(kLogRoot, fmt::format("deep link registration failed: {}", registered.error().message()));
    }

    // Steps 11-13.
    bridge_.listen_native(kDeepLinkEvent, [this](const nlohmann::ordered_json& payload) { on_deep_link_urls(payload); });
    std::vector<std::string> launch_links = deep_links_in(args, schemes_);
    startup_task(*app_, std::move(launch_links));

    // Step 14: the loop lives as long as the process.
    if (updater_configured(context_.app)) start_update_loop(*app_);
    else log_.info(log_target("updater"), "updates are not configured for this build");

    // Step 15.
    log_.info(kLogRoot, fmt::format("{} {} started (site {})", context_.app.product_name, context_.app.version, site));
    return {};
}

Status DesktopHost::create_main_window(bool automation) {
    auto web_dir = app_->paths.data_dir ? *app_->paths.data_dir / "webview" : std::filesystem::path();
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
