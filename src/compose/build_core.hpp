#pragma once

#include <memory>

#include "app/app.hpp"
#include "core/error.hpp"

namespace orvex {

// The headless part of set-up: resolve the folders, load the settings, build the
// shared state with its two HTTP clients. Fails when the configuration folder
// cannot be resolved, or with NETWORK when an HTTP client cannot be built.
Result<std::unique_ptr<App>> build_core(CoreHost host);

}  // namespace orvex
