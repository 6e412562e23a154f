#pragma once
// list_content_packs: every pack the service publishes with its state on this
// computer, the installed packs it does not list, whether TF2 was found, why
// the service could not be reached, and the free space. Read-only; works offline.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/catalogue.hpp"
#include "content/installed_packs.hpp"

namespace orvex {

class App;

enum class PackStatus { NotInstalled, Installed, Outdated, Disabled, Removed };
std::string_view pack_status_name(PackStatus status);

struct LocalPackSummary {
    std::string version;
    std::string treeHash;
    std::uint64_t installedAt = 0;
    std::uint64_t size = 0;  // the marker's file sizes added up, saturating
    std::uint64_t fileCount = 0;

    bool operator==(const LocalPackSummary&) const = default;
};

LocalPackSummary local_pack_summary(const LocalPack& pack);

struct PackStatusEntry {
    std::string key;
    std::string name;
    std::string description;
    std::optional<PackSummary> remote;
    std::optional<LocalPackSummary> local;
    PackStatus status = PackStatus::NotInstalled;
    bool busy = false;
};

struct ContentListing {
    std::vector<PackStatusEntry> packs;
    bool tf2Found = false;
    std::optional<std::string> offlineReason;
    std::optional<std::uint64_t> freeSpace;
};

// Catalogue packs first, in catalogue order, then the installed packs it does
// not list, in the order found. `remote` is nothing when the catalogue could
// not be fetched; `busy_keys` are running operation keys.
std::vector<PackStatusEntry> build_pack_statuses(const std::optional<std::vector<PackSummary>>& remote,
                                                 const std::vector<FoundPack>& found,
                                                 const std::set<std::string, std::less<>>& busy_keys);

ContentListing list_content_packs(App& app);

nlohmann::ordered_json content_listing_json(const ContentListing& listing);

}  // namespace orvex
