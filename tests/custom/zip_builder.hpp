#pragma once
// A raw ZIP writer for tests: archives exactly as a test describes them, lies included
// (names, flags, methods, sizes, CRCs, ZIP64 fields, attributes), which no real
// archiver would write. Deflate comes from zlib.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::test {

inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflate = 8;
inline constexpr std::uint16_t kZipBzip2 = 12;
inline constexpr std::uint16_t kZipXz = 95;
inline constexpr std::uint16_t kZipFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kZipFlagUtf8 = 0x0800;
inline constexpr std::uint16_t kZipFlagsDeflateLevel = 0x0006;  // both clear: normal

struct ZipMember {
    std::string name;  // the stored bytes
    std::string data;  // the content; stored or deflated as `method` says (other methods: stored as is)
    std::uint16_t method = kZipStored;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> crc;              // default: the data's CRC-32
    std::optional<std::uint64_t> size;             // declared uncompressed size; default: the data's
    std::optional<std::uint64_t> compressed_size;  // declared; default: the payload's length
    std::optional<std::string> payload;            // the bytes after the local header; default: from data
    std::uint32_t external_attributes = 0;
    std::uint16_t made_by = 0x031E;  // Unix, 3.0
    bool zip64 = false;              // sizes in ZIP64 extra fields
    std::uint32_t local_signature = 0x04034b50;  // another value damages the local header
};

struct ZipLayout {
    bool zip64_end = false;  // ZIP64 end records even when nothing needs them
};

std::string deflate_raw(std::string_view data, int level = 6);
std::uint32_t crc32_of(std::string_view data);

std::string build_zip(const std::vector<ZipMember>& members, const ZipLayout& layout = {});
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members, const ZipLayout& layout = {});

// The marker member as the program writes it (deflated).
ZipMember backup_marker_member(std::string text = "{\n  \"app\": \"orvex-desktop\",\n  \"createdAt\": 1,\n  \"files\": 1,\n"
                                                  "  \"includesOrvexPacks\": false,\n  \"version\": \"0.1.1\"\n}");

// A member read back from an archive: its central directory record.
struct ZipRecord {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint16_t version_needed = 0;
    bool local_zip64 = false;  // the local header carries a ZIP64 extra field
    std::string data;          // uncompressed (stored or deflated members; empty when `skip_data`)
};
struct ZipContents {
    std::vector<ZipRecord> records;
    std::string comment;
};
// Reads what build_zip and libzip write (no data descriptors, no encryption); throws on anything else.
ZipContents read_zip(const std::filesystem::path& path, bool skip_data = false);

}  // namespace orvex::test
