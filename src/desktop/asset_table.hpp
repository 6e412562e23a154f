#pragma once
// The embedded asset set: Brotli streams in a perfect-hash table generated at build
// time. A lookup hashes the key once, reads one slot and compares one key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct AssetRecord {
    std::string_view key;  // empty in a free slot
    const char* data = nullptr;
    std::size_t size = 0;
};

// The hashes of one HTML file's inline scripts.
struct InlineScriptHashes {
    std::string_view html_key;  // empty in a free slot
    std::span<const std::string_view> hashes;
};

struct AssetTable {
    std::span<const AssetRecord> slots;  // a power of two in length
    std::uint64_t seed = 0;
    // "'sha256-…'" sources of every script file, for script-src.
    std::span<const std::string_view> script_hashes;
    std::span<const InlineScriptHashes> inline_slots;  // a power of two in length
    std::uint64_t inline_seed = 0;
};

// 64-bit FNV-1a with a seed and a final mix; shared by the generator and the lookup.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9E3779B97F4A7C15ULL);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

const AssetRecord* find_asset(const AssetTable& table, std::string_view key);
// The decompressed bytes, new on every call; nothing when absent or undecodable.
std::optional<std::string> get_asset(const AssetTable& table, std::string_view key);
// The script hashes followed by the inline-script hashes of `html_key`.
std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view html_key);

// Decompresses one complete Brotli stream.
std::optional<std::string> brotli_decompress(const char* data, std::size_t size);

}  // namespace orvex
