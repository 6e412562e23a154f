/*
 * Builds the per-user folders by preferring an absolute XDG variable and falling back to HOME.
 * Config and data are resolved separately, so one can fail while the other holds a path.
 */
#include "platform/paths.hpp"

namespace orvex {

Result<std::filesystem::path> xdg_base_dir(const EnvLookup& env, const char* variable, const char* home_fallback) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (auto v = env(variable); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    auto home = env("HOME");
    if (!home || home->empty() || (*home)[0] != '/')
        return fail(err::Shell{std::string("cannot resolve the folder of ") + variable + ": HOME is not set"});
    return std::filesystem::path(*home) / home_fallback;
}

// With only HOME=/home/u set and the identifier "app", this gives /home/u/.config/app,
// /home/u/.local/share/app and /home/u/.local/share/app/logs.
AppPaths resolve_app_paths(const EnvLookup& env, const std::string& identifier) {
    auto config = xdg_base_dir(env, "XDG_CONFIG_HOME", ".config");
    auto data = xdg_base_dir(env, "XDG_DATA_HOME", ".local/share");
    AppPaths p{config ? Result<std::filesystem::path>(*config / identifier) : config,
               data ? Result<std::filesystem::path>(*data / identifier) : data,
               data ? Result<std::filesystem::path>(*data / identifier / "logs") : data};
    return p;
}

}  // namespace orvex
