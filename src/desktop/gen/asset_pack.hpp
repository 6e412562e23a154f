#pragma once
// Builds an embedded asset set from files: Brotli streams, a perfect-hash slot
// layout, the script hashes for the content security policy, and the C++ source
// that holds it all. Runs at build time (embed_assets) and in tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/asset_table.hpp"

namespace orvex::assetgen {

struct SourceFile {
    std::string key;  // "/" and the path below the root
    std::string bytes;
};

struct PackedSlot {
    std::string key;  // empty: free
    std::string compressed;
};

struct InlineSlot {
    std::string html_key;  // empty: free
    std::vector<std::string> hashes;
};

struct AssetPack {
    std::vector<PackedSlot> slots;
    std::uint64_t seed = 0;
    std::vector<std::string> script_hashes;
    std::vector<InlineSlot> inline_slots;
    std::uint64_t inline_seed = 0;
};

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string csp_hash(std::string_view bytes);
// The bodies of the document's scripts that have no src attribute.
std::vector<std::string> inline_scripts(std::string_view html);
// The src of the document's scripts: module scripts first, then classic ones, each in document order.
std::vector<std::string> script_sources(std::string_view html);

// A seed and a power-of-two slot count under which every key has a slot of its own.
std::pair<std::uint64_t, std::size_t> find_perfect_hash(const std::vector<std::string>& keys);

AssetPack pack_assets(std::vector<SourceFile> files, int quality = 11);

// A C++ source defining `const AssetTable& <function>()`.
std::string emit_cpp(const AssetPack& pack, std::string_view function);

// An in-memory table over a pack (tests).
class OwnedAssetTable {
public:
    explicit OwnedAssetTable(AssetPack pack);
    OwnedAssetTable(const OwnedAssetTable&) = delete;
    OwnedAssetTable& operator=(const OwnedAssetTable&) = delete;
    const AssetTable& table() const { return table_; }

private:
    AssetPack pack_;
    std::vector<AssetRecord> records_;
    std::vector<std::string_view> script_hashes_;
    std::vector<std::vector<std::string_view>> inline_hash_views_;
    std::vector<InlineScriptHashes> inline_records_;
    AssetTable table_;
};

}  // namespace orvex::assetgen
