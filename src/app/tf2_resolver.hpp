#pragma once

#include "core/error.hpp"
#include "tf2/tf2_install.hpp"

namespace orvex {

class App;

// The configured TF2 folder (no fallback when set) or the first one Steam knows.
Result<Tf2Install> resolve_tf2_install(App& app);

}  // namespace orvex
