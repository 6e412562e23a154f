#pragma once
// A content core whose download client reaches a loopback HTTPS CDN, with the
// packs it serves published on both the fake service and the CDN.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "content_fixture.hpp"
#include "fixtures/https_cdn/https_cdn.hpp"

namespace orvex::test {

// Built before the core and gone after it, so the core's connections close first.
struct CdnHolder {
    HttpsCdn cdn;
};

struct InstallCore : CdnHolder, ContentCore {
    explicit InstallCore(TestCoreOptions options = {});

    // The pack's manifest on the service and its files on the CDN (file URLs on cdn.orvex.test).
    PackSpec publish(PackSpec pack);
    Reply install(std::string_view key = "maps", std::optional<std::string> mode = std::nullopt);
    // The reply's payload parsed back.
    static nlohmann::ordered_json body(const Reply& reply);
    // Requests the CDN saw for one file of the pack.
    std::vector<CdnRequest> requests_for(const PackSpec& pack, const PackFile& file) const;
    void set_concurrency(std::uint8_t value);
};

// The regular files below `folder` (marker excluded) and their bytes; links and
// other nodes are listed with a marker text so a test sees them.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder);
// What `pack` installed looks like as folder_files reports it.
std::map<std::string, std::string> pack_files(const PackSpec& pack);

// The next version of a pack: one file changed, one dropped, one added.
PackSpec next_version(const PackSpec& pack);

// A pack with some files large enough to be read in several pieces.
PackSpec larger_pack(std::string key = "maps");

ino_t inode_of(const std::filesystem::path& path);

}  // namespace orvex::test
