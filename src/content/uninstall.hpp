#pragma once
// uninstall_content_pack: removes the pack's four folders (enabled, disabled,
// staging, old) under its operation key. Needs neither the service nor a manifest.

#include <string_view>

#include "core/error.hpp"

namespace orvex {

class App;

// The folders go in that order; the first that cannot be removed stops the
// run and the later ones stay. A link in a pack folder's place, or inside
// one, is removed as a link: what it points at is never touched. The staging
// and old folders are reached below the tf folder without following a link, so
// an "orvex_staging" that is a link leads nowhere. A cancel request does not
// stop an uninstall.
Status uninstall_content_pack(App& app, std::string_view key);

}  // namespace orvex
