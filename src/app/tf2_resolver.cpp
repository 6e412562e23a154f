/*
 * Copies the configured folder out of the settings first, so they are not held while the detection
 * runs.
 */
#include "app/tf2_resolver.hpp"

#include "app/app.hpp"
#include "tf2/tf2_probe.hpp"

namespace orvex {

Result<Tf2Install> resolve_tf2_install(App& app) {
    std::optional<std::string> configured = app.state->settings.read()->tf2Path;
    return run_on_calling_thread([&] { return detect_install(configured, app.platform.env); });
}

}  // namespace orvex
