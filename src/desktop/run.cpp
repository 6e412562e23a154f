#include "desktop/run.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include "core/install_mode.hpp"
#include "core/log.hpp"
#include "desktop/desktop_context.hpp"
#include "desktop/desktop_host.hpp"
#include "platform/environment.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"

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

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads may still be in a transfer or a disk wait; nothing of theirs needs unwinding.
    ::_exit(code);
}

// Step 4 of the plug-ins: stdout and the log file, Info, the transport targets at Warn.
LogOptions logging_settings(const AppConfiguration& config, const AppPaths& paths) {
    LogOptions options;
    options.console = stdout;
    if (paths.log_dir) options.file = *paths.log_dir / (config.product_name + ".log");
    options.level = LogLevel::Info;
    options.target_levels = {{"curl", LogLevel::Warn}, {"http", LogLevel::Warn}, {"dbus", LogLevel::Warn},
                             {"secret", LogLevel::Info}};
    return options;
}

std::vector<std::string> command_line_args(GApplicationCommandLine* command_line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    return args;
}

GtkApplication* registered_application(const std::string& identifier, GApplicationFlags flags, std::string& problem) {
    GtkApplication* application = gtk_application_new(identifier.c_str(), flags);
    GError* error = nullptr;
    if (g_application_register(G_APPLICATION(application), nullptr, &error)) return application;
    problem = error ? error->message : "cannot register";
    if (error) g_error_free(error);
    g_object_unref(application);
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
    // 1. The configuration, on a thread of its own with an 8 MiB stack.
    ConfigJob job{&assets, &icons, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, &build_context_thread, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        end_process(101);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application configuration failed during creation: %s\n", job.failure.c_str());
        end_process(101);
    }
    DesktopContext context = std::move(*job.context);

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    auto launch = read_launch_options(args);
    if (!launch) {
        std::fprintf(stderr, "%s failed to start: %s\n", context.app.product_name.c_str(), launch.error().c_str());
        end_process(1);
    }

    // 2-3. How an update would install.
    const std::string mode = pick_update_install_mode();
    std::fprintf(stderr, "%s\n", apply_update_install_mode(context.app.plugins, mode).c_str());

    // 5. Plug-ins, in order. Single instance: the session bus carries a second launch's
    // arguments to the first; without one, every launch stands alone.
    GError* bus_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
    const bool single_instance = bus != nullptr;
    std::string bus_problem = bus_error ? bus_error->message : "";
    if (bus_error) g_error_free(bus_error);
    if (bus) g_object_unref(bus);
    // Updater: nothing to register here. Deep links: set-up registers the schemes.
    // Logging:
    const auto env = system_environment();
    const AppPaths paths = resolve_app_paths(env, context.app.identifier);
    Logger log(logging_settings(context.app, paths));
    if (!single_instance)
        log.warn(kLogRoot, fmt::format("no session bus ({}); starting without single instance", bus_problem));
    // Opener, dialogs (part of the bridge) and process control (the exit path below).
    std::shared_ptr<Opener> opener = make_system_opener();

    // 7. Build the application.
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    std::string register_problem;
    GtkApplication* application = registered_application(context.app.identifier, flags, register_problem);
    if (application && launch->automation && g_application_get_is_remote(G_APPLICATION(application))) {
        // A WebDriver session waits for the program it launched: with another copy
        // running, this one runs on its own instead of handing its launch over. When it
        // is the only copy it stays the primary one, so a later launch (a browser
        // handing over a sign-in link) reaches it as it would reach any copy.
        g_object_unref(application);
        application = registered_application(context.app.identifier,
                                             static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE),
                                             register_problem);
    }
    if (!application) {
        std::fprintf(stderr, "%s failed to start: %s\n", context.app.product_name.c_str(), register_problem.c_str());
        end_process(1);
    }
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        // A second launch: the first instance receives the arguments, and this one ends.
        int status = g_application_run(G_APPLICATION(application), argc, argv);
        end_process(status);
    }

    const std::string product = context.app.product_name;
    DesktopHost host(std::move(context), log, opener, env, application);
    Status ready = host.setup_app(args, launch->transport);
    if (ready) ready = host.create_main_window(launch->automation);
    if (!ready) {
        std::fprintf(stderr, "%s failed to start: %s\n", product.c_str(), ready.error().message().c_str());
        end_process(1);
    }

    g_signal_connect(application, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
                         // Our own launch was handled by set-up; later ones come from a second launch.
                         if (!g_application_command_line_get_is_remote(command_line)) return 0;
                         const gchar* cwd = g_application_command_line_get_cwd(command_line);
                         static_cast<DesktopHost*>(data)->on_second_instance(command_line_args(command_line),
                                                                             cwd ? cwd : "");
                         return 0;
                     }),
                     &host);

    // 8. The event loop; it ends when the window closes or the program is told to quit.
    g_application_run(G_APPLICATION(application), argc, argv);
    end_process(host.exit_code());
}

}  // namespace orvex
