#pragma once
// The update manifest: a JSON object at the update endpoint naming the latest
// release, its notes and, per platform, the artifact's https URL and the base64
// of its whole minisign signature file:
//   {"version": "0.1.2", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// Other keys and other platforms are ignored; no entry for ours means no update.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/minisign.hpp"
#include "app/semver.hpp"

namespace orvex {

inline constexpr std::size_t kMaxUpdateManifestBytes = 1024 * 1024;

struct UpdateRelease {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    MinisignSignature signature;
};

// Whether a release is an update, given the running version and the release's.
using VersionTest = std::function<bool(const SemVer& running, const SemVer& release)>;

// This build's entry in "platforms": "linux-" and the machine ("linux-x86_64").
std::string update_platform_key();

// The release to download, nothing when there is no update, or what is wrong
// with the manifest. The signature is parsed here, so a release without a
// usable one is refused before anything is downloaded.
std::expected<std::optional<UpdateRelease>, std::string> read_update_manifest(std::string_view text,
                                                                             const SemVer& running,
                                                                             const VersionTest& is_update);

}  // namespace orvex
