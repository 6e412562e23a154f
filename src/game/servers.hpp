#pragma once
// The service's game servers with their live state, in a fixed record shape.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "service/service_json.hpp"

namespace orvex {

class App;

struct ServerState {
    std::string map;
    std::string mapName;
    std::string hostname;
    std::uint32_t players = 0;
    std::uint32_t slots = 0;
    std::uint32_t bots = 0;
    bool locked = false;
    std::string status;
};

struct Server {
    std::string id;
    std::string serverId;
    std::string alias;
    std::string address;
    std::string region;
    std::string countryId;
    bool live = false;
    bool featured = false;
    std::vector<std::string> tags;
    std::optional<ServerState> state;
};

// The "servers" of a reply to GET /servers; nothing when the reply is not that.
std::optional<std::vector<Server>> decode_servers_response(const ServiceJson& doc);
ordered_json servers_to_json(const std::vector<Server>& servers);

// Fetches the list (signed in or not); logs "servers: {} from {}" when the count changed.
Result<std::vector<Server>> list_servers(App& app);

}  // namespace orvex
