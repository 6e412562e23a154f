#pragma once
// The real update component: the manifest and the artifact over the update
// client (https only, redirects https only), minisign verification against the
// compiled-in key, and the program image for the install.

#include <cstddef>
#include <memory>

#include "app/update_component.hpp"
#include "core/error.hpp"
#include "platform/program_image.hpp"
#include "service/http_client.hpp"

namespace orvex {

// Artifacts are held in memory until they are installed.
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;

// The updater's own client: the API client's time-outs and user agent, 5
// redirects, none of them to plain http. The overrides come from tests and the
// developer tool only.
Result<std::shared_ptr<const HttpClient>> build_update_client(TransportOverrides overrides = {});

std::shared_ptr<UpdateComponent> make_release_component(std::shared_ptr<const HttpClient> client,
                                                        std::shared_ptr<ProgramImage> program);

}  // namespace orvex
