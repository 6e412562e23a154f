#pragma once
// The directory of a VPK archive (versions 1 and 2), read only: the header and the
// tree of extensions, paths and names, turned into the archive's file paths,
// ASCII-lower-cased. Archive data, preload bytes, part files, checksums and
// signatures are never read.
//
// A VPK in the custom folder is outside input: every position is checked before
// it is read, and what a tree may expand to is capped, so a crafted directory
// (one long path shared by millions of names) gives Corrupt instead of filling
// memory on every listing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "custom/path_list.hpp"

namespace orvex {

inline constexpr std::uint32_t kVpkSignature = 0x55AA1234;
inline constexpr std::uint32_t kMaxVpkTreeSize = 64 * 1024 * 1024;

struct VpkError {
    enum class Kind { Io, NotVpk, Corrupt };
    Kind kind;
    int io_errno = 0;  // Io only: the system's error number, of which only the category is shown

    // "Io(NotFound)", "NotVpk", "Corrupt".
    std::string debug() const;
    bool operator==(const VpkError&) const = default;
};

struct VpkLimits {
    // One file's path text; real archives stay far below a few hundred bytes.
    std::size_t max_path_bytes = 4096;
    // All paths of one directory, each counted with what it costs in memory.
    std::uint64_t max_total_bytes = 64ull * 1024 * 1024;
};

using VpkPaths = std::expected<PathList, VpkError>;

// Header and tree bytes to the list of lower-cased paths, in tree order.
VpkPaths read_vpk_directory(std::string_view bytes, const VpkLimits& limits = {});

// Reads at most the header and the tree of the file. Only a regular file is
// opened, and without waiting, so a FIFO or device named *.vpk gives NotVpk.
VpkPaths load_vpk_directory(const std::filesystem::path& path, const VpkLimits& limits = {});

}  // namespace orvex
