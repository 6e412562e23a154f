#pragma once
// What the bridge remembers about the document in the window: its event listeners
// and its channels. A new document (a reload) starts a new generation, and the old
// page's listeners, channels and pending replies are dropped.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvex {

class PageSession {
public:
    std::uint64_t generation() const;
    void new_document();

    std::uint64_t listen(std::string event);
    void unlisten(std::uint64_t listener_id);
    bool has_listener(std::string_view event) const;

    // Replaces each {"__channel__": page id} in the arguments by a run-unique id, so
    // a stream of an earlier document can never write into a channel of this one.
    void map_channels(nlohmann::ordered_json& args);

    struct FrameTarget {
        std::uint64_t page_channel;
        std::uint64_t index;
        std::uint64_t generation;
    };
    // Where the next frame of a run-unique channel goes; nothing once its document is gone.
    std::optional<FrameTarget> next_frame(std::uint64_t channel);

private:
    struct Channel {
        std::uint64_t page_channel;
        std::uint64_t next_index = 0;
    };
    mutable std::mutex m_;
    std::uint64_t generation_ = 1;
    std::uint64_t next_listener_ = 1;
    std::uint64_t next_channel_ = 1;
    std::map<std::uint64_t, std::string> listeners_;
    std::map<std::uint64_t, Channel> channels_;
};

}  // namespace orvex
