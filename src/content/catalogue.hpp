#pragma once
// The service's pack catalogue: GET /content/packs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "service/service_json.hpp"

namespace orvex {

class App;

// One catalogue entry: the eight header fields of a manifest, under the same
// rules. Its key is only shown and matched, never used as a path.
struct PackSummary {
    std::string key;
    std::string name;
    std::string description;
    std::string version;
    std::string treeHash;
    std::uint64_t totalSize = 0;
    std::uint64_t fileCount = 0;
    std::string publishedAt;

    bool operator==(const PackSummary&) const = default;
};

// {"packs": [...]}: nothing when "packs" is missing or any entry breaks the rules.
std::optional<std::vector<PackSummary>> decode_packs_response(const ServiceJson& doc);

// The eight keys in this order.
nlohmann::ordered_json pack_summary_json(const PackSummary& pack);

// The catalogue through the service client; a reply that is not a catalogue is NETWORK.
Result<std::vector<PackSummary>> fetch_catalogue(App& app);

}  // namespace orvex
