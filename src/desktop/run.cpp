#include "desktop/run.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include "app/core_host.hpp"
#include "core/install_mode.hpp"
#include "core/log.hpp"
#include "desktop/desktop_context.hpp"
#include "desktop/desktop_host.hpp"
#include "platform/environment.hpp"
#include "platform/glib_handles.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/process_end.hpp"

namespace orvex {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

struct ConfigJob {
    const AssetTable* assets;
    const AssetTable* icons;
    std::optional<DesktopContext> context;
    std::string failure;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->context = build_desktop_context(*job->assets, *job->icons);
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

// Standard output and the log file from Info up; the transfer libraries and the bus
// are chatty at Info, so theirs start at Warn (the keyring's stay, for sign-in trouble).
LogOptions logging_settings(const AppConfiguration& config, const AppPaths& paths) {
    LogOptions options;
    options.console = stdout;
    options.file = host_log_file(config, paths);
    options.level = LogLevel::Info;
    options.target_levels = {{"curl", LogLevel::Warn}, {"http", LogLevel::Warn}, {"dbus", LogLevel::Warn},
                             {"secret", LogLevel::Info}};
    return options;
}

std::vector<std::string> command_line_args(GApplicationCommandLine* command_line) {
    int argc = 0;
    GlibStrings argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv.get()[i]);
    return args;
}

GObjectRef<GtkApplication> registered_application(const std::string& identifier, GApplicationFlags flags,
                                                  std::string& problem) {
    GObjectRef<GtkApplication> application(gtk_application_new(identifier.c_str(), flags));
    ErrorHandle error;
    if (g_application_register(G_APPLICATION(application.get()), nullptr, out_param(error))) return application;
    problem = error ? error->message : "cannot register";
    return nullptr;
}

}  // namespace

std::expected<LaunchOptions, std::string> read_launch_options(const std::vector<std::string>& args) {
    LaunchOptions options;
    for (const auto& arg : args) options.automation = options.automation || arg == "--automation";
    if (!options.automation) return options;
    for (std::size_t i = 0; i < args.size();) {
        // An option moves i past its value; anything else is passed over.
        auto taken = take_transport_option(args, i, options.transport);
        if (!taken) return std::unexpected(taken.error());
        if (!*taken) ++i;
    }
    return options;
}

int run(int argc, char** argv, const AssetTable& assets, const AssetTable& icons) {
    // The configuration is built on a thread with an 8 MiB stack of its own, whatever
    // stack limit the program was started with; a failure there ends the program with
    // kExitConfigurationFailed before anything else starts.
    ConfigJob job{&assets, &icons, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, &build_context_thread, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        end_process(kExitConfigurationFailed);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application configuration failed during creation: %s\n", job.failure.c_str());
        end_process(kExitConfigurationFailed);
    }
    DesktopContext context = std::move(*job.context);

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    auto launch = read_launch_options(args);
    if (!launch) {
        std::fprintf(stderr, "%s failed to start: %s\n", context.app.product_name.c_str(), launch.error().c_str());
        end_process(1);
    }

    // How an update would install depends on the folder the program lives in; the
    // updater's settings take the answer before anything reads them.
    const std::string mode = pick_update_install_mode();
    std::fprintf(stderr, "%s\n", apply_update_install_mode(context.app.plugins, mode).c_str());

    // Single instance: the session bus carries a second launch's arguments to the
    // first; without one, every launch stands alone.
    ErrorHandle bus_error;
    const bool single_instance =
        static_cast<bool>(GObjectRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(bus_error))));
    const std::string bus_problem = bus_error ? bus_error->message : "";
    // The updater and deep links need nothing before set-up, which registers the schemes.
    const auto env = system_environment();
    const AppPaths paths = resolve_app_paths(env, context.app.identifier);
    Logger log(logging_settings(context.app, paths));
    if (!single_instance)
        log.warn(kLogRoot, fmt::format("no session bus ({}); starting without single instance", bus_problem));
    // One opener for the core and for the links the player clicks in the window.
    std::shared_ptr<Opener> opener = make_system_opener();

    // The GTK application, unique on the bus when there is one.
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    std::string register_problem;
    GObjectRef<GtkApplication> application = registered_application(context.app.identifier, flags, register_problem);
    if (application && launch->automation && g_application_get_is_remote(G_APPLICATION(application.get()))) {
        // A WebDriver session waits for the program it launched: with another copy
        // running, this one runs on its own instead of handing its launch over. When it
        // is the only copy it stays the primary one, so a later launch (a browser
        // handing over a sign-in link) reaches it as it would reach any copy.
        application.reset();
        application = registered_application(context.app.identifier,
                                             static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE),
                                             register_problem);
    }
    if (!application) {
        std::fprintf(stderr, "%s failed to start: %s\n", context.app.product_name.c_str(), register_problem.c_str());
        end_process(1);
    }
    if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
        // A second launch: the first instance receives the arguments, and this one ends.
        int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
        end_process(status);
    }

    const std::string product = context.app.product_name;
    DesktopHost host(std::move(context), log, opener, env, application.get());
    Status ready = host.create_main_window(launch->automation);
    if (ready) ready = host.setup_core(launch->transport);
    if (ready) ready = host.setup_shell(args);
    if (!ready) {
        std::fprintf(stderr, "%s failed to start: %s\n", product.c_str(), ready.error().message().c_str());
        end_process(1);
    }

    g_signal_connect(application.get(), "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
                         // Our own launch was handled by set-up; later ones come from a second launch.
                         if (!g_application_command_line_get_is_remote(command_line)) return 0;
                         const gchar* cwd = g_application_command_line_get_cwd(command_line);
                         static_cast<DesktopHost*>(data)->on_second_instance(command_line_args(command_line),
                                                                             cwd ? cwd : "");
                         return 0;
                     }),
                     &host);

    // The event loop; it ends when the window closes or the program is told to quit.
    g_application_run(G_APPLICATION(application.get()), argc, argv);
    end_process(host.exit_code());
}

}  // namespace orvex
