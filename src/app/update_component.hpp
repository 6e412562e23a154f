#pragma once
// What the update check asks of the part that fetches, verifies and installs
// releases: set up a checker from the compiled-in settings, check, download with
// a callback per chunk (the bytes come back only once their signature verified),
// and install. The real one is release_component.*; tests script a fake.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/update_manifest.hpp"
#include "app/updater_slot.hpp"

namespace orvex {

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // tried in order
    std::string public_key;              // base64 of the minisign public-key file, trimmed
    std::string current_version;
    VersionTest is_update;
};

// Each chunk's length as it arrives, with the length the server announced, if any.
using ChunkFn = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class UpdateChecker {
public:
    virtual ~UpdateChecker() = default;
    // The release to download, nothing when there is none, or the failure's text.
    virtual std::expected<std::optional<UpdateRelease>, std::string> check() = 0;
    // The artifact's bytes once they verified against the key; the failure's text otherwise.
    virtual std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateRelease& release,
                                                                           const ChunkFn& on_chunk) = 0;
};

class UpdateComponent {
public:
    virtual ~UpdateComponent() = default;
    virtual std::expected<std::unique_ptr<UpdateChecker>, std::string> checker(const UpdaterSettings& settings) = 0;
    // Puts the update in place of the running program and starts it: returns only
    // when that fails (a test double returns success instead of restarting).
    virtual std::expected<void, std::string> install(const ReadyUpdate& update) = 0;
};

}  // namespace orvex
