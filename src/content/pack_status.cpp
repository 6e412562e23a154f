/*
 * Merges the service's catalogue with the packs found on disk into one list with a status for each
 * entry. The listing function gathers the inputs, and a failed fetch or a missing install leaves
 * its part empty instead of failing the call. The merge works on its arguments alone, so the
 * status rules need neither disk nor network. The JSON function then writes the result, with
 * absent parts as null.
 */
#include "content/pack_status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/tf2_resolver.hpp"
#include "core/operations.hpp"
#include "core/saturating.hpp"
#include "core/site_origin.hpp"
#include "service/error_replies.hpp"

namespace orvex {

std::string_view pack_status_name(PackStatus status) {
    switch (status) {
        case PackStatus::NotInstalled: return "not_installed";
        case PackStatus::Installed: return "installed";
        case PackStatus::Outdated: return "outdated";
        case PackStatus::Disabled: return "disabled";
        case PackStatus::Removed: return "removed";
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new enumerator is not handled.
    return "not_installed";
}

LocalPackSummary local_pack_summary(const LocalPack& pack) {
    LocalPackSummary s{pack.version, pack.treeHash, pack.installedAt, 0, pack.files.size()};
    // Saturating, so that huge sizes in a marker stop at the 64-bit maximum instead of wrapping
    // round to a small total.
    for (const LocalFile& f : pack.files) s.size = saturating_add(s.size, f.size);
    return s;
}

std::vector<PackStatusEntry> build_pack_statuses(const std::optional<std::vector<PackSummary>>& remote,
                                                 const std::vector<FoundPack>& found,
                                                 const std::set<std::string, std::less<>>& busy_keys) {
    // Running operations are held under keys of their own form, so the pack key is converted
    // before the lookup.
    auto busy = [&](std::string_view key) { return busy_keys.contains(content_operation_key(key)); };
    std::vector<PackStatusEntry> out;
    std::set<std::string, std::less<>> listed;
    if (remote) {
        for (const PackSummary& s : *remote) {
            // Recorded whether or not the pack is installed, so the second loop adds only packs
            // the catalogue lacks.
            listed.insert(s.key);
            PackStatusEntry e{s.key, s.name, s.description, s, std::nullopt, PackStatus::NotInstalled, busy(s.key)};
            // The first match wins; another found pack with the same key is then skipped by the
            // second loop, as its key is listed.
            auto it = std::find_if(found.begin(), found.end(), [&](const FoundPack& f) { return f.pack.key == s.key; });
            if (it != found.end()) {
                e.local = local_pack_summary(it->pack);
                // Disabled is tested first, so a disabled pack with an old tree hash shows as
                // disabled, not outdated. For an enabled pack only the hash decides: local "aa"
                // against remote "bb" is outdated even when the version texts agree.
                e.status = it->disabled                            ? PackStatus::Disabled
                           : it->pack.treeHash == s.treeHash       ? PackStatus::Installed
                                                                   : PackStatus::Outdated;
            }
            out.push_back(std::move(e));
        }
    }
    // A catalogue that was fetched but is empty differs from none at all: the first turns each
    // enabled pack here into removed, the second into installed.
    for (const FoundPack& f : found) {
        if (remote && listed.contains(f.pack.key)) continue;
        // Offline, an enabled pack counts as installed; online and unlisted, as removed.
        PackStatus status = f.disabled ? PackStatus::Disabled : remote ? PackStatus::Removed : PackStatus::Installed;
        out.push_back({f.pack.key, f.pack.name, "", std::nullopt, local_pack_summary(f.pack), status, busy(f.pack.key)});
    }
    return out;
}

ContentListing list_content_packs(App& app) {
    const std::string target = log_target("content");
    ContentListing listing;
    std::optional<std::vector<PackSummary>> remote;
    if (auto fetched = fetch_catalogue(app)) {
        // Asked first, so the settings are read and the text is built only when the line will be
        // written.
        if (app.log.enabled(LogLevel::Info, target)) {
            std::string origin = site_url(app.state->settings.read()->siteUrl);
            app.log.info(target, fmt::format("content packs: {} from {}", fetched->size(), origin));
        }
        // Comes after the log line, which still needs the size of the list moved away here.
        remote = std::move(*fetched);
    } else {
        listing.offlineReason = fetched.error().message();
        app.log.warn(target, fmt::format("cannot fetch content packs: {}", message_for_log(fetched.error())));
    }

    std::vector<FoundPack> found;
    // Without an install `found` stays empty, so every catalogue pack comes out as not installed;
    // `tf2Found` lets the caller tell the two cases apart.
    if (auto install = resolve_tf2_install(app)) {
        listing.tf2Found = true;
        found = run_on_calling_thread([&] { return scan_installed_packs(*install); });
        // A failed query leaves the field empty, which becomes null in the JSON and not a
        // misleading 0.
        if (auto free = app.platform.fs->free_space(install->tfDir)) listing.freeSpace = *free;
    }

    std::set<std::string, std::less<>> busy;
    for (auto& key : running_operation_keys(*app.state)) busy.insert(std::move(key));
    listing.packs = build_pack_statuses(remote, found, busy);
    return listing;
}

nlohmann::ordered_json content_listing_json(const ContentListing& listing) {
    // Made an array explicitly, so that no packs gives [] and not null. The ordered type keeps the
    // fields in the order they are set below.
    nlohmann::ordered_json packs = nlohmann::ordered_json::array();
    for (const PackStatusEntry& e : listing.packs) {
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["key"] = e.key;
        j["name"] = e.name;
        j["description"] = e.description;
        // The key is present even without a value; the null is wrapped so that both branches of
        // the conditional have one type.
        j["remote"] = e.remote ? pack_summary_json(*e.remote) : nlohmann::ordered_json(nullptr);
        if (e.local) {
            nlohmann::ordered_json local = nlohmann::ordered_json::object();
            local["version"] = e.local->version;
            local["treeHash"] = e.local->treeHash;
            local["installedAt"] = e.local->installedAt;
            local["size"] = e.local->size;
            local["fileCount"] = e.local->fileCount;
            j["local"] = std::move(local);
        } else {
            j["local"] = nullptr;
        }
        j["status"] = std::string(pack_status_name(e.status));
        j["busy"] = e.busy;
        packs.push_back(std::move(j));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["packs"] = std::move(packs);
    out["tf2Found"] = listing.tf2Found;
    out["offlineReason"] = listing.offlineReason ? nlohmann::ordered_json(*listing.offlineReason) : nlohmann::ordered_json(nullptr);
    out["freeSpace"] = listing.freeSpace ? nlohmann::ordered_json(*listing.freeSpace) : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace orvex
