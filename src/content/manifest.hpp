#pragma once
// A pack's manifest: its header and files, read strictly and checked against
// every rule before anything is done with it, and the one way a manifest path
// becomes a path on disk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace orvex {

inline constexpr std::uint64_t kMaxManifestBytes = 50'331'648;  // 48 MiB
inline constexpr std::size_t kMaxManifestFiles = 20'000;
inline constexpr std::size_t kMaxManifestPathBytes = 240;
inline constexpr std::uint64_t kMaxPackFileBytes = 4'294'967'296;     // 4 GiB
inline constexpr std::uint64_t kMaxPackBytes = 68'719'476'736;        // 64 GiB
inline constexpr std::string_view kMarkerFileName = ".orvex-pack.json";

struct ManifestFile {
    std::string path;  // relative to the pack folder, "/"-separated
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::string url;     // https, a domain host, default port

    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    std::string key;
    std::string name;
    std::string description;
    std::string version;
    std::string treeHash;
    std::uint64_t totalSize = 0;
    std::uint64_t fileCount = 0;  // as the service states it; never compared with the list
    std::string publishedAt;
    std::vector<ManifestFile> files;
};

// The document's shape only: JSON with the reader's text (line and column).
Result<Manifest> parse_manifest(std::string_view body);

// The rules, in order; the first that fails is the error. `requested_key` is
// compared last, after every file passed.
Status check_manifest(const Manifest& manifest, std::string_view requested_key);

// 1 to 240 bytes; components of ASCII letters, digits, space and "()+-.[]_",
// none empty, none starting with "." or ending with "." or a space, none a
// reserved device name; no ".part" or ".tmp" ending in any case.
bool is_safe_manifest_path(std::string_view path);

// `base` with each component of the path appended; UNSAFE_PATH naming the path
// when it breaks the rule.
Result<std::filesystem::path> join_manifest_path(const std::filesystem::path& base, std::string_view path);

// 64 bytes of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace orvex
