#pragma once
// Relays the service's live event stream ("/live", server-sent events) to a
// channel of the page, frame by frame. The page parses the events and decides
// when to reconnect; one stream runs at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvex {

class App;

// Splits a byte stream into UTF-8 text without cutting a character: up to three
// bytes of an unfinished character wait for the next chunk.
class Utf8ChunkJoiner {
public:
    // The text of everything complete so far (invalid sequences as U+FFFD).
    std::string push(std::string_view chunk);

private:
    std::string held_;
};

// The page holds an unfinished line and the event being read in memory, so the
// relay ends the stream, as a failed one, when a line or an event passes this.
inline constexpr std::size_t kMaxLiveEventBytes = 1024 * 1024;

// Follows the relayed text's lines (ended by CR, LF or CR LF) and events (ended by
// an empty line) across chunks. An event's size is the bytes of its lines, line ends
// not counted.
class LiveSizeGuard {
public:
    // False once a line or an event has passed kMaxLiveEventBytes.
    bool push(std::string_view text);

private:
    std::size_t line_ = 0;
    std::size_t event_ = 0;
    bool after_cr_ = false;
};

struct LiveStreamEnd {
    std::uint16_t status = 0;
    std::optional<std::string> retryAfter;
};
nlohmann::ordered_json live_stream_end_to_json(const LiveStreamEnd& end);

// Runs until the stream ends, is replaced by a newer one, or is closed.
LiveStreamEnd live_stream(App& app, std::uint32_t id, const std::optional<std::string>& last_event_id,
                          std::uint64_t channel);

// Ends the stream `id` when it is the current one.
void live_close(App& app, std::uint32_t id);

}  // namespace orvex
