/*
 * Turns the hosting program's hooks into the core's host and derives the log file's path.
 */
#include "app/core_host.hpp"

namespace orvex {

std::optional<std::filesystem::path> host_log_file(const AppConfiguration& config, const AppPaths& paths) {
    if (!paths.log_dir) return std::nullopt;
    return *paths.log_dir / (config.product_name + ".log");
}

CoreHost system_core_host(AppConfiguration config, EnvLookup env, Logger& log, HostHooks hooks) {
    CoreHost host;
    host.config = std::move(config);
    host.platform.env = std::move(env);
    host.platform.opener = std::move(hooks.opener);
    // Assigned only when given, since a null would replace the default HeadlessShell; the opener
    // has no such default and is passed on as it is.
    if (hooks.shell) host.platform.shell = std::move(hooks.shell);
    host.log = &log;
    host.events = hooks.events;
    host.tasks = hooks.tasks;
    host.exit = std::move(hooks.exit);
    host.transport = std::move(hooks.transport);
    return host;
}

}  // namespace orvex
