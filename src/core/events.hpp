#pragma once
// Events from the native side to the page. The desktop layer delivers them to the
// page; tests and the developer tool record or print them.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace orvex {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Callable from any thread.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    // One frame to a channel the page passed as an argument ({"__channel__": id});
    // the frames of one channel reach the page in the order they were sent. False
    // once the page that owned the channel is gone, so its sender can stop.
    virtual bool send_channel(std::uint64_t channel, const nlohmann::ordered_json& frame) = 0;
};

}  // namespace orvex
