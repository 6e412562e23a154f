/*
 * Holds one HTTP response open and passes its body on to the page as text frames. Each chunk goes
 * through Utf8ChunkJoiner, which holds back a cut character, then LiveSizeGuard, which counts
 * bytes, and then to the channel; both keep state between chunks, so each stream needs its own
 * pair. app.live.current, under its mutex, holds the id and token by which a newer stream or
 * live_close cancels the running one. Status 0 in the result means that no usable HTTP answer is
 * being reported.
 */
#include "account/live.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/requests.hpp"
#include "core/text.hpp"
#include "service/error_replies.hpp"

namespace orvex {
namespace {

const std::string& live_target() {
    static const std::string target = log_target("live");
    return target;
}

// Length of a character judged by its first byte alone. This is no validity check; lossy_utf8
// deals with broken sequences.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

ordered_json text_frame(std::string text) {
    ordered_json frame = ordered_json::object();
    frame["kind"] = "text";
    frame["text"] = std::move(text);
    return frame;
}

}  // namespace

std::string Utf8ChunkJoiner::push(std::string_view chunk) {
    held_.append(chunk);
    std::size_t cut = held_.size();
    std::size_t first = held_.size() >= 3 ? held_.size() - 3 : 0;
    // Goes back over continuation bytes to the last lead byte; three bytes are enough, as an
    // unfinished character has no more. With E2 82 held, the lead at index 0 asks for three bytes
    // and two are there, so cut is 0 and both wait. Once AC arrives, all three go out.
    for (std::size_t i = held_.size(); i > first; --i) {
        auto byte = static_cast<unsigned char>(held_[i - 1]);
        if (byte >= 0x80 && byte <= 0xBF) continue;
        if (sequence_length(byte) > held_.size() - (i - 1)) cut = i - 1;
        break;
    }
    std::string text = lossy_utf8(std::string_view(held_).substr(0, cut));
    held_.erase(0, cut);
    return text;
}

bool LiveSizeGuard::push(std::string_view text) {
    for (char c : text) {
        if (after_cr_ && c == '\n') {  // the LF of a CR LF split between two chunks
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        if (c == '\r' || c == '\n') {
            // The line "data: hi" adds 8 to event_. If another line end follows at once, line_ is
            // 0 and the count starts again for the next event.
            if (line_ == 0) event_ = 0;  // an empty line ends the event
            else event_ += line_;
            line_ = 0;
        } else {
            ++line_;
        }
        // Tested after each counted byte, so a line that never ends is caught as well.
        if (line_ > kMaxLiveEventBytes || event_ + line_ > kMaxLiveEventBytes) return false;
    }
    return true;
}

ordered_json live_stream_end_to_json(const LiveStreamEnd& end) {
    ordered_json j = ordered_json::object();
    j["status"] = end.status;
    j["retryAfter"] = end.retryAfter ? ordered_json(*end.retryAfter) : ordered_json(nullptr);
    return j;
}

LiveStreamEnd live_stream(App& app, std::uint32_t id, const std::optional<std::string>& last_event_id,
                          std::uint64_t channel) {
    CancelToken token;
    {
        std::lock_guard l(app.live.mutex);
        // Cancelling the old stream and putting the new one in its place happen under one lock, so
        // two streams starting together cannot both stay current.
        if (app.live.current) app.live.current->token.cancel();
        app.live.current = LiveStreamHandle{id, token};
    }

    ServiceTarget target = service_target(app, "/live");
    HttpRequest request = new_request("GET", std::move(target.url));
    request.set_header("accept", "text/event-stream");
    request.set_header("cache-control", "no-cache");
    if (last_event_id && is_valid_header_value(*last_event_id)) request.set_header("last-event-id", *last_event_id);
    decorate_request(request, app, target.origin);

    auto response = app.state->api_client->send(std::move(request), &token);
    if (!response) {
        if (!response.error().is<err::Cancelled>())
            app.log.debug(live_target(), fmt::format("live stream: {}", message_for_log(response.error())));
        return {};
    }

    LiveStreamEnd end;
    end.status = response->status();
    if (auto retry = response->header("retry-after"); retry && is_visible_ascii(*retry)) end.retryAfter = *retry;
    // A refusal is an answer, not a dropped stream: its status and retry-after go back, and no
    // open frame is sent.
    if (end.status < 200 || end.status > 299) return end;
    auto content_type = response->header("content-type");
    if (!content_type || !is_visible_ascii(*content_type) || !starts_with_ascii_ci(*content_type, "text/event-stream"))
        return end;

    ordered_json open = ordered_json::object();
    open["kind"] = "open";
    // A refused frame means the page is gone: nobody will read the reply either.
    if (!app.events.send_channel(channel, open)) return {};

    Utf8ChunkJoiner joiner;
    LiveSizeGuard sizes;
    while (true) {
        auto chunk = response->read_chunk(&token);
        if (!chunk) {
            if (chunk.error().is<err::Cancelled>()) return end;
            app.log.debug(live_target(), fmt::format("live stream dropped: {}", message_for_log(chunk.error())));
            return {};
        }
        // An empty optional is the end of the body, so the stream closed normally and its status
        // goes back.
        if (!*chunk) return end;
        std::string text = joiner.push(**chunk);
        if (!sizes.push(text)) {
            // A stream that cannot be held is broken: it ends as a failed one, and the
            // page reconnects with its back-off.
            app.log.debug(live_target(), fmt::format("live stream dropped: a line or an event passed {} bytes", kMaxLiveEventBytes));
            return {};
        }
        // Waits while the page is behind with this channel's frames; refused when it is gone.
        if (!text.empty() && !app.events.send_channel(channel, text_frame(std::move(text)))) return {};
    }
}

void live_close(App& app, std::uint32_t id) {
    std::lock_guard l(app.live.mutex);
    // The id is compared so that a late close for an older stream leaves the newer one running.
    if (app.live.current && app.live.current->id == id) {
        app.live.current->token.cancel();
        app.live.current.reset();
    }
}

}  // namespace orvex
