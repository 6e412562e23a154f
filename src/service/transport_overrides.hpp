#pragma once
// How a test reaches a loopback file server under a real host name: a
// certificate authority trusted in addition to the system's, and connect-to
// entries that send a host and port to another address (curl's
// HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT form). URLs keep https, the domain
// host and the default port, so every rule about URLs still applies to them.
//
// Only tests, the developer tool and the window's automation mode set these; the
// program a player runs never does. The download client and the update client
// take them; the service's API client does not.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct TransportOverrides {
    // PEM certificates trusted besides the system's store (which stays in force).
    std::optional<std::filesystem::path> extra_ca_file;
    std::vector<std::string> connect_to;

    bool empty() const { return !extra_ca_file && connect_to.empty(); }
};

// Checks one connect-to entry: four fields, the hosts not empty (an IPv6
// address in brackets), the ports decimal 1 to 65535. The text says what is wrong.
std::expected<void, std::string> check_connect_to(std::string_view entry);

// Reads args[i] when it is "--cacert FILE" or "--connect-to HOST:PORT:ADDR:PORT",
// records it in `overrides` and moves `i` past its value. False when args[i] is
// another argument (nothing is consumed); the text of a missing or bad value, or
// of a second --cacert, otherwise. --connect-to may repeat.
std::expected<bool, std::string> take_transport_option(std::span<const std::string> args, std::size_t& i,
                                                       TransportOverrides& overrides);

// The usage lines of the two options, for a tool's help text.
inline constexpr const char* kTransportOptionsUsage =
    "  --cacert FILE                     trust the PEM certificates in FILE besides the system's\n"
    "  --connect-to HOST:PORT:ADDR:PORT  connect to ADDR:PORT for HOST:PORT (may repeat)\n";

}  // namespace orvex
