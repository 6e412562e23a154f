#include "service/service_json.hpp"

#include <algorithm>
#include <vector>

#include "core/json_reader.hpp"

namespace orvex {

std::string member_pointer(const std::string& pointer, std::string_view key) {
    return pointer + "/" + json_pointer_token(key);
}

namespace {
// Thrown from the parser's callback: it ends the parse before a deeper value exists.
struct TooDeep {};
}  // namespace

std::optional<ServiceJson> parse_service_json(std::string_view text) {
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string last_key;
        std::size_t next_index = 0;
    };
    std::vector<Frame> frames;
    std::vector<std::string> path;  // pointer tokens of the open containers below the root
    ServiceJson doc;

    auto pointer_of_top = [&] {
        std::string p;
        for (const auto& t : path) p += "/" + t;
        return p;
    };
    auto element_done = [&] {
        if (!frames.empty() && !frames.back().object) ++frames.back().next_index;
    };
    auto callback = [&](int, ordered_json::parse_event_t event, ordered_json& parsed) {
        using E = ordered_json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start:
                if (frames.size() >= kMaxJsonDepth) throw TooDeep{};
                if (!frames.empty()) {
                    const Frame& top = frames.back();
                    path.push_back(top.object ? json_pointer_token(top.last_key) : std::to_string(top.next_index));
                }
                frames.push_back(Frame{event == E::object_start, {}, {}, 0});
                break;
            case E::key: {
                Frame& top = frames.back();
                top.last_key = parsed.get<std::string>();
                if (!top.keys.insert(top.last_key).second)
                    doc.repeated.insert(member_pointer(pointer_of_top(), top.last_key));
                break;
            }
            case E::object_end:
            case E::array_end:
                frames.pop_back();
                if (!path.empty() && !frames.empty()) path.pop_back();
                element_done();
                break;
            case E::value:
                element_done();
                break;
        }
        return true;
    };
    try {
        doc.value = ordered_json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                                        /*ignore_comments=*/false);
    } catch (const ordered_json::exception&) {
        return std::nullopt;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
    return doc;
}

ObjectReader::ObjectReader(const ServiceJson& doc, const ordered_json& value, std::string pointer)
    : doc_(doc), object_(&value), pointer_(std::move(pointer)), ok_(value.is_object()) {}

const ordered_json* ObjectReader::member(std::string_view key) {
    if (!ok_) return nullptr;
    if (doc_.repeated.contains(member_pointer(pointer_, key))) {
        ok_ = false;
        return nullptr;
    }
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

const ordered_json* ObjectReader::required(std::string_view key) {
    const ordered_json* v = member(key);
    if (!v) ok_ = false;
    return v;
}

std::string ObjectReader::string(std::string_view key) {
    const ordered_json* v = required(key);
    if (!v) return {};
    if (!v->is_string()) {
        ok_ = false;
        return {};
    }
    return v->get<std::string>();
}

std::string ObjectReader::string_or(std::string_view key, std::string fallback) {
    const ordered_json* v = member(key);
    if (!v) return fallback;
    if (!v->is_string()) {
        ok_ = false;
        return {};
    }
    return v->get<std::string>();
}

std::optional<std::string> ObjectReader::nullable_string(std::string_view key) {
    const ordered_json* v = member(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
        ok_ = false;
        return std::nullopt;
    }
    return v->get<std::string>();
}

bool ObjectReader::boolean_or(std::string_view key, bool fallback) {
    const ordered_json* v = member(key);
    if (!v) return fallback;
    if (!v->is_boolean()) {
        ok_ = false;
        return fallback;
    }
    return v->get<bool>();
}

std::uint64_t ObjectReader::u64_or(std::string_view key, std::uint64_t fallback) {
    const ordered_json* v = member(key);
    if (!v) return fallback;
    auto n = as_u64(*v);
    if (!n) {
        ok_ = false;
        return fallback;
    }
    return *n;
}

std::uint32_t ObjectReader::u32_or(std::string_view key, std::uint32_t fallback) {
    const ordered_json* v = member(key);
    if (!v) return fallback;
    auto n = as_u64(*v);
    if (!n || *n > UINT32_MAX) {
        ok_ = false;
        return fallback;
    }
    return static_cast<std::uint32_t>(*n);
}

ObjectReader ObjectReader::child(const ordered_json& value, std::string_view key) const {
    return ObjectReader(doc_, value, member_pointer(pointer_, key));
}

std::optional<std::uint64_t> as_u64(const ordered_json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

ordered_json with_sorted_keys(const ordered_json& v) {
    // Built without recursion: the copy may come from anywhere, however deep.
    struct Step {
        const ordered_json* from;
        ordered_json* to;
    };
    ordered_json out;
    std::vector<Step> steps{{&v, &out}};
    while (!steps.empty()) {
        Step step = steps.back();
        steps.pop_back();
        if (step.from->is_object()) {
            using Member = ordered_json::object_t::value_type;
            std::vector<const Member*> members;
            for (const Member& m : step.from->get_ref<const ordered_json::object_t&>()) members.push_back(&m);
            std::sort(members.begin(), members.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
            *step.to = ordered_json::object();
            // The keys are unique already, so the members go in as they are; every
            // member first, then their addresses, once the storage no longer moves.
            auto& object = step.to->get_ref<ordered_json::object_t&>();
            object.reserve(members.size());
            for (const Member* m : members) object.emplace_back(m->first, nullptr);
            for (std::size_t i = 0; i < members.size(); ++i)
                steps.push_back({&members[i]->second, &(object.begin() + static_cast<std::ptrdiff_t>(i))->second});
        } else if (step.from->is_array()) {
            *step.to = ordered_json::array();
            step.to->get_ref<ordered_json::array_t&>().resize(step.from->size());
            for (std::size_t i = 0; i < step.from->size(); ++i) steps.push_back({&(*step.from)[i], &(*step.to)[i]});
        } else {
            *step.to = *step.from;
        }
    }
    return out;
}

}  // namespace orvex
