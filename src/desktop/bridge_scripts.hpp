#pragma once
// The two scripts the bridge injects at document start, top frame only, into pages
// of our own origin. The page's world gets the frozen window.__ORVEX_IPC__; a world
// of its own, which page scripts cannot reach, holds the message handler and tells
// the native side which frame and document a call came from.

#include <string>
#include <string_view>

namespace orvex {

inline constexpr const char* kBridgeWorld = "orvex-bridge";
inline constexpr const char* kBridgeHandler = "orvex";

std::string page_world_script(std::string_view key);
std::string bridge_world_script();

// The script that delivers an event or a channel frame to the page.
std::string event_delivery_script(std::string_view event_json, std::string_view payload_json);
std::string frame_delivery_script(std::uint64_t page_channel, std::uint64_t index, std::string_view payload_json);

}  // namespace orvex
