#include "desktop/page_session.hpp"

namespace orvex {

std::uint64_t PageSession::generation() const {
    std::lock_guard l(m_);
    return generation_;
}

void PageSession::new_document() {
    std::lock_guard l(m_);
    ++generation_;
    listeners_.clear();
    channels_.clear();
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
    if (args.is_array()) {
        for (auto& v : args) map_channels(v);
        return;
    }
    if (!args.is_object()) return;
    if (args.size() == 1 && args.contains("__channel__") && args["__channel__"].is_number_integer() &&
        args["__channel__"].get<std::int64_t>() >= 0) {
        std::lock_guard l(m_);
        auto id = next_channel_++;
        channels_.emplace(id, Channel{args["__channel__"].get<std::uint64_t>()});
        args["__channel__"] = id;
        return;
    }
    for (auto& [key, v] : args.items()) map_channels(v);
}

std::optional<PageSession::FrameTarget> PageSession::next_frame(std::uint64_t channel) {
    std::lock_guard l(m_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return std::nullopt;
    return FrameTarget{it->second.page_channel, it->second.next_index++, generation_};
}

}  // namespace orvex
