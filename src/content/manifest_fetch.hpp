#pragma once
// Fetches a pack's manifest from the service and returns it only when every rule holds.

#include <string_view>

#include "content/manifest.hpp"
#include "core/error.hpp"
#include "service/http_client.hpp"

namespace orvex {

class App;

// GET /content/packs/{key}/manifest through the service client. The key is
// used as given: callers have checked it. The body is capped at 48 MiB whether
// or not the reply declares its length.
Result<Manifest> fetch_manifest(App& app, std::string_view key);

// Reads a manifest reply body with the cap: INVALID past it, NETWORK when the body breaks off.
Result<std::string> read_manifest_body(HttpResponse& response);

}  // namespace orvex
