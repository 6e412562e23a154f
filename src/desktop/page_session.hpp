#pragma once
// What the bridge remembers about the document in the window: its event listeners
// and its channels. A new document (a reload) starts a new generation, and the old
// page's listeners, channels and pending replies are dropped.
//
// Each channel holds a bounded number of frames in flight: sent but not yet run by
// the page. A sender that would pass the bound waits until the page takes a frame,
// so a page that falls behind slows the sender down (a stream then reads no faster
// than the page keeps up) instead of letting frames pile up in the web process. A
// page that takes none of the channel's frames for `stall` is stuck: the sender is
// refused and ends, as when the page is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvex {

struct ChannelLimits {
    std::size_t max_frames = 64;
    std::size_t max_bytes = 8 * 1024 * 1024;  // a single larger frame still goes, alone
    std::chrono::milliseconds stall{30'000};
};

class PageSession {
public:
    explicit PageSession(ChannelLimits limits = {});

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
    enum class FrameRefusal { PageGone, PageStalled };
    // Where the next frame (of `bytes` bytes) of a run-unique channel goes, once the
    // channel has room for it; `may_wait` false sends it at once whatever is in
    // flight (the UI thread, which runs the page's deliveries, must never wait).
    std::expected<FrameTarget, FrameRefusal> next_frame(std::uint64_t channel, std::size_t bytes = 0,
                                                        bool may_wait = true);
    // The page ran a frame of the channel (or it never will): its room is free again.
    void frame_taken(std::uint64_t channel, std::size_t bytes);

private:
    struct Channel {
        std::uint64_t page_channel;
        std::uint64_t next_index = 0;
        std::size_t frames_in_flight = 0;
        std::size_t bytes_in_flight = 0;
        std::uint64_t taken = 0;  // frames the page has run, to tell a stall from progress
    };
    const ChannelLimits limits_;
    mutable std::mutex m_;
    std::condition_variable room_;
    std::uint64_t generation_ = 1;
    std::uint64_t next_listener_ = 1;
    std::uint64_t next_channel_ = 1;
    std::map<std::uint64_t, std::string> listeners_;
    std::map<std::uint64_t, Channel> channels_;
};

}  // namespace orvex
