#pragma once
// The marker ".orvex-pack.json" in an installed pack's folder: what was
// installed, from which manifest, and when.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/manifest.hpp"
#include "core/error.hpp"

namespace orvex {

class App;
class FileSystem;

struct LocalFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const LocalFile&) const = default;
};

struct LocalPack {
    std::string key;
    std::string name;
    std::string version;
    std::string treeHash;
    std::uint64_t installedAt = 0;  // seconds since 1970-01-01 00:00 UTC
    std::vector<LocalFile> files;

    bool operator==(const LocalPack&) const = default;
};

inline constexpr std::string_view kMarkerTempName = ".orvex-pack.json.tmp";
// A marker lists at most the files of one manifest; anything larger is not one.
inline constexpr std::uint64_t kMaxMarkerBytes = kMaxManifestBytes;

// The marker's bytes: two-space indents, one member per line, no final line break.
std::string marker_text(const LocalPack& pack);

// Nothing unless the text is exactly one marker object (unknown keys ignored,
// a repeated key, a missing key or a value of the wrong type refused).
std::optional<LocalPack> parse_local_pack(std::string_view text);

// The marker of the pack folder. Nothing when it is missing, unreadable, not a
// regular file, too large or malformed, and when the folder or the marker is a
// link (neither is followed). Nothing is logged.
std::optional<LocalPack> read_local_pack(const std::filesystem::path& folder);
// The same inside a folder already open (the catalogue's scan).
std::optional<LocalPack> read_local_pack_at(int folder_fd);

// The manifest's header with the given files, stamped now.
LocalPack new_local_pack(const Manifest& manifest, std::vector<LocalFile> files);

// Whether the marker's folder is flushed after the rename. A caller that
// flushes the whole volume next leaves it to that flush.
enum class MarkerFolderFlush { Flush, ByCaller };

// Writes ".orvex-pack.json.tmp", flushes it to disk, then renames it over the
// marker, so a reader sees the old marker or the new one, never a part.
Status write_local_pack(FileSystem& fs, const std::filesystem::path& folder, const LocalPack& pack,
                        MarkerFolderFlush folder_flush = MarkerFolderFlush::Flush);
// The same with the marker's text already made by marker_text.
Status write_marker_text(FileSystem& fs, const std::filesystem::path& folder, std::string_view text,
                         MarkerFolderFlush folder_flush);

}  // namespace orvex
