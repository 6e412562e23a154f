/*
 * Fetches the service's server list, decodes it into records and writes those back out as JSON for
 * the page. Decoding is all or nothing: one malformed server or state refuses the whole reply, so
 * callers never see a partial list. Encoding writes the same keys for every server, whatever the
 * reply left out.
 */
#include "game/servers.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/requests.hpp"
#include "core/site_origin.hpp"

namespace orvex {
namespace {

// The reader is asked once, after the last member, whether the reads succeeded; until then s may
// hold incomplete values and must not be returned.
std::optional<ServerState> decode_state(ObjectReader r) {
    ServerState s;
    s.map = r.string_or("map", "");
    s.mapName = r.string_or("mapName", "");
    s.hostname = r.string_or("hostname", "");
    s.players = r.u32_or("players", 0);
    s.slots = r.u32_or("slots", 0);
    s.bots = r.u32_or("bots", 0);
    s.locked = r.boolean_or("locked", false);
    s.status = r.string_or("status", "");
    if (!r.ok()) return std::nullopt;
    return s;
}

std::optional<Server> decode_server(ObjectReader r) {
    Server s;
    s.id = r.string("id");
    s.serverId = r.string("serverId");
    s.alias = r.string("alias");
    s.address = r.string("address");
    s.region = r.string_or("region", "");
    s.countryId = r.string_or("countryId", "");
    s.live = r.boolean_or("live", false);
    s.featured = r.boolean_or("featured", false);
    // Missing tags leave the list empty, but a value that is not an array, or one entry that is
    // not a string, refuses the server.
    if (const ordered_json* tags = r.member("tags")) {
        if (!tags->is_array()) return std::nullopt;
        for (const auto& tag : *tags) {
            if (!tag.is_string()) return std::nullopt;
            s.tags.push_back(tag.get<std::string>());
        }
    }
    // Absent and null both mean no live state. A state that is present but cannot be decoded
    // refuses the server instead of passing for an absent one.
    if (const ordered_json* state = r.member("state"); state && !state->is_null()) {
        s.state = decode_state(r.child(*state, "state"));
        if (!s.state) return std::nullopt;
    }
    if (!r.ok()) return std::nullopt;
    return s;
}

ordered_json state_to_json(const ServerState& s) {
    ordered_json j = ordered_json::object();
    j["map"] = s.map;
    j["mapName"] = s.mapName;
    j["hostname"] = s.hostname;
    j["players"] = s.players;
    j["slots"] = s.slots;
    j["bots"] = s.bots;
    j["locked"] = s.locked;
    j["status"] = s.status;
    return j;
}

}  // namespace

std::optional<std::vector<Server>> decode_servers_response(const ServiceJson& doc) {
    ObjectReader r(doc, doc.value, "");
    const ordered_json* servers = r.required("servers");
    // r.ok() comes first so that servers is dereferenced only once the required member is known to
    // be there.
    if (!r.ok() || !servers->is_array()) return std::nullopt;
    std::vector<Server> out;
    const std::string pointer = member_pointer("", "servers");
    for (std::size_t i = 0; i < servers->size(); ++i) {
        // Each reader carries its place in the document: the third server's is the list's pointer
        // followed by "/2".
        auto server = decode_server(ObjectReader(doc, (*servers)[i], pointer + "/" + std::to_string(i)));
        if (!server) return std::nullopt;
        out.push_back(std::move(*server));
    }
    return out;
}

ordered_json servers_to_json(const std::vector<Server>& servers) {
    ordered_json out = ordered_json::array();
    for (const auto& s : servers) {
        ordered_json j = ordered_json::object();
        j["id"] = s.id;
        j["serverId"] = s.serverId;
        j["alias"] = s.alias;
        j["address"] = s.address;
        j["region"] = s.region;
        j["countryId"] = s.countryId;
        j["live"] = s.live;
        j["featured"] = s.featured;
        j["tags"] = s.tags;
        // The key is written even without a state, as null, so readers can count on it being
        // there.
        j["state"] = s.state ? state_to_json(*s.state) : ordered_json(nullptr);
        out.push_back(std::move(j));
    }
    return out;
}

Result<std::vector<Server>> list_servers(App& app) {
    auto servers = get_json<std::vector<Server>>(app, "/servers", &decode_servers_response);
    if (!servers) return fail(servers.error());
    const std::size_t count = servers->size();
    // exchange stores the new count and yields the old one in a single step. Counts of 12, 12 and
    // 13 log nothing for the second fetch, and a list whose servers changed but whose length did
    // not stays unlogged.
    if (app.state->last_server_count.exchange(count) != count) {
        std::string origin = site_url(app.state->settings.read()->siteUrl);
        app.log.info(log_target("launcher"), fmt::format("servers: {} from {}", count, origin));
    }
    return servers;
}

}  // namespace orvex
