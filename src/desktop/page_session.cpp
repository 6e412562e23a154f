/*
 * Keeps, under one mutex, the state that ties senders of frames to the loaded document.
 * map_channels() swaps the page's channel numbers for ids of this run, next_frame() books room
 * under such an id, and frame_taken() gives the room back and wakes waiting senders. Each booked
 * frame needs one frame_taken() with the same byte count, or the channel stays full.
 * new_document() empties both tables, which ends a wait with PageGone.
 */
#include "desktop/page_session.hpp"

#include <algorithm>
#include <vector>

namespace orvex {

PageSession::PageSession(ChannelLimits limits) : limits_(limits) {}

std::uint64_t PageSession::generation() const {
    std::lock_guard l(m_);
    return generation_;
}

void PageSession::new_document() {
    std::lock_guard l(m_);
    // The id counters are not reset with the tables, so an id held by an old stream can never
    // match a new channel.
    ++generation_;
    listeners_.clear();
    channels_.clear();
    room_.notify_all();  // senders waiting for room learn that their page is gone
}

std::uint64_t PageSession::listen(std::string event) {
    std::lock_guard l(m_);
    auto id = next_listener_++;
    listeners_.emplace(id, std::move(event));
    return id;
}

void PageSession::unlisten(std::uint64_t listener_id) {
    std::lock_guard l(m_);
    listeners_.erase(listener_id);
}

bool PageSession::has_listener(std::string_view event) const {
    std::lock_guard l(m_);
    for (const auto& [id, name] : listeners_)
        if (name == event) return true;
    return false;
}

void PageSession::map_channels(nlohmann::ordered_json& args) {
    // Walked without recursion, whatever the depth of the page's arguments; the
    // children go on the stack last first, so channels are numbered in document order.
    std::vector<nlohmann::ordered_json*> todo{&args};
    while (!todo.empty()) {
        nlohmann::ordered_json& v = *todo.back();
        todo.pop_back();
        const std::size_t first_child = todo.size();
        if (v.is_array()) {
            for (auto& item : v) todo.push_back(&item);
            // For [a, b, c] the stack ends as c, b, a, and a is popped first.
            std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first_child), todo.end());
            continue;
        }
        if (!v.is_object()) continue;
        // An object with a second key or a negative number is no channel and is walked like other
        // data.
        if (v.size() == 1 && v.contains("__channel__") && v["__channel__"].is_number_integer() &&
            v["__channel__"].get<std::int64_t>() >= 0) {
            std::lock_guard l(m_);
            auto id = next_channel_++;
            channels_.emplace(id, Channel{v["__channel__"].get<std::uint64_t>()});
            v["__channel__"] = id;
            continue;
        }
        for (auto& [key, item] : v.items()) todo.push_back(&item);
        std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first_child), todo.end());
    }
}

std::expected<PageSession::FrameTarget, PageSession::FrameRefusal> PageSession::next_frame(std::uint64_t channel,
                                                                                          std::size_t bytes,
                                                                                          bool may_wait) {
    std::unique_lock l(m_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return std::unexpected(FrameRefusal::PageGone);
    auto has_room = [&](const Channel& c) {
        // With the default limits, 5 MiB in flight make a 4 MiB frame wait, while a 9 MiB frame
        // goes as soon as nothing is in flight.
        return c.frames_in_flight == 0 ||
               (c.frames_in_flight < limits_.max_frames && c.bytes_in_flight + bytes <= limits_.max_bytes);
    };
    while (may_wait && !has_room(it->second)) {
        // A taken frame ends the wait even if it freed too little room; the loop then waits again
        // with a full `stall`. A slow page thus only holds the sender back, and just a page
        // without progress is refused.
        const std::uint64_t taken_before = it->second.taken;
        const std::uint64_t generation_before = generation_;
        const bool woke = room_.wait_for(l, limits_.stall, [&] {
            return generation_ != generation_before || !channels_.contains(channel) ||
                   channels_.at(channel).taken != taken_before;
        });
        // The wait released the lock, so new_document() may have erased the entry behind the old
        // iterator.
        it = channels_.find(channel);
        if (it == channels_.end()) return std::unexpected(FrameRefusal::PageGone);
        if (!woke) return std::unexpected(FrameRefusal::PageStalled);
    }
    Channel& c = it->second;
    ++c.frames_in_flight;
    c.bytes_in_flight += bytes;
    // The index is given out under the lock, so concurrent senders get distinct, consecutive
    // numbers.
    return FrameTarget{c.page_channel, c.next_index++, generation_};
}

void PageSession::frame_taken(std::uint64_t channel, std::size_t bytes) {
    std::lock_guard l(m_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    Channel& c = it->second;
    if (c.frames_in_flight > 0) --c.frames_in_flight;
    // Clamped, as an unsigned count would wrap round to a huge value and block the channel.
    c.bytes_in_flight -= std::min(bytes, c.bytes_in_flight);
    ++c.taken;
    // Senders of all channels share one condition, so all are woken and each checks its own
    // channel.
    room_.notify_all();
}

}  // namespace orvex
