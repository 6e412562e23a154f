// app_info, quit_app, open_logs_dir and cancel_content_operation.

#include <fmt/format.h>

#include "app/app_commands.hpp"

#include "app/app.hpp"
#include "core/dispatcher.hpp"
#include "core/operations.hpp"
#include "platform/opener.hpp"

namespace orvex {

namespace {

// Fixed by the compiler's target macros, so it names the architecture the program was built for.
constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

ordered_json app_info(const App& app) {
    ordered_json info = ordered_json::object();
    info["version"] = app.config.version;
    info["platform"] = "linux";
    info["arch"] = kArch;
    // Without a log folder the key stays in the reply with a JSON null.
    info["logDir"] = app.paths.log_dir ? ordered_json(app.paths.log_dir->native()) : ordered_json(nullptr);
    info["updaterConfigured"] = updater_configured(app.config);
    return info;
}

Status open_logs_dir(App& app) {
    if (!app.paths.log_dir) return fail(app.paths.log_dir.error());
    const auto& dir = *app.paths.log_dir;
    // The folder may not exist yet, so it is created before the opener gets its path. One that
    // already exists leaves ec clear and counts as success.
    ORVEX_TRY(run_on_calling_thread([&]() -> Status {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return fail(io_error(ec));
        return {};
    }));
    auto opened = app.platform.opener->open_path(dir);
    if (!opened) return fail(open_failure_reply(opened.error()));
    return {};
}

}  // namespace

// Now bodies run inside invoke_handler on the caller's thread, so they must be short;
// open_logs_dir touches the disk and therefore goes to the worker pool as a Task.
void register_app_commands(CommandTable& table) {
    table.add("app_info", CommandKind::Now, [](App& app, const CommandArgs&) { return Outcome::value(app_info(app)); });
    table.add("quit_app", CommandKind::Now, [](App& app, const CommandArgs&) {
        app.exit(0);
        return Outcome::null();
    });
    table.add("open_logs_dir", CommandKind::Task,
              [](App& app, const CommandArgs&) { return to_outcome(open_logs_dir(app)); });
    table.add("cancel_content_operation", CommandKind::Now, [](App& app, const CommandArgs& args) {
        // The key must match the one given to begin_operation, since the registry is searched by
        // it.
        ORVEX_ARG(key, args.string("key"));
        return Outcome::value(cancel_content_operation(*app.state, key));
    });
}

}  // namespace orvex
