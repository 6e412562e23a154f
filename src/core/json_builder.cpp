/*
 * Builds a JSON tree in place from a stream of parse events. key() finds or appends a member and
 * remembers its slot, place() fills that slot, the end of the open array or the root, and open()
 * and close() push and pop the container that receives the next values. Beside each open object an
 * ObjectKeys holds member positions sorted by key, so a repeated key is found without scanning the
 * members.
 */
#include "core/json_builder.hpp"

#include "core/json_reader.hpp"

namespace orvex {

ObjectKeys::ObjectKeys(json::object_t& object) : object_(&object), positions_(ByKey{&object}) {}

std::string_view ObjectKeys::ByKey::key_at(std::size_t i) const {
    return (object->begin() + static_cast<std::ptrdiff_t>(i))->first;
}

ObjectKeys::Member ObjectKeys::member(std::string_view key) {
    auto at = positions_.lower_bound(key);
    // lower_bound gives the first key that is not less than `key`, so one comparison tells a
    // repeated key from a new one.
    if (at != positions_.end() && positions_.key_comp().key_at(*at) == key)
        return {&(object_->begin() + static_cast<std::ptrdiff_t>(*at))->second, *at, true};
    // Appended directly: the object's own insert would search every member first.
    object_->emplace_back(std::string(key), nullptr);
    // This must follow the append, because the ordering reads the key through its position. After
    // "b" and then "a", the positions are ordered 1, 0.
    positions_.insert(at, object_->size() - 1);
    return {&object_->back().second, object_->size() - 1, false};
}

bool JsonValueBuilder::key(json::string_t& k) {
    Open& top = open_.back();
    auto member = top.keys->member(k);
    // A repeated key yields the existing slot: for {"a":1,"a":2} the second value overwrites the
    // first at index 0.
    slot_ = member.value;
    slot_index_ = member.index;
    repeated_ = member.repeated;
    return true;
}

const std::string& JsonValueBuilder::last_key() const {
    const auto& object = open_.back().container->get_ref<const json::object_t&>();
    return (object.begin() + static_cast<std::ptrdiff_t>(slot_index_))->first;
}

std::string JsonValueBuilder::token(std::size_t level) const {
    // The root at level 0 has no parent, so `level` must be at least 1.
    const Open& parent = open_[level - 1];
    const std::size_t index = open_[level].index_in_parent;
    if (parent.container->is_array()) return std::to_string(index);
    return json_pointer_token((parent.container->get_ref<const json::object_t&>().begin() + static_cast<std::ptrdiff_t>(index))->first);
}

JsonValueBuilder::json* JsonValueBuilder::place(json&& v) {
    if (open_.empty()) {
        root_ = std::move(v);
        return &root_;
    }
    json& top = *open_.back().container;
    if (top.is_array()) {
        auto& elements = top.get_ref<json::array_t&>();
        elements.push_back(std::move(v));
        return &elements.back();
    }
    *slot_ = std::move(v);
    return slot_;
}

bool JsonValueBuilder::open(json&& container) {
    if (open_.size() >= kMaxJsonDepth) return false;
    std::size_t index = 0;
    if (!open_.empty()) {
        const json& parent = *open_.back().container;
        // Taken before place() appends: the third element of an array sees size 2 and gets index
        // 2.
        index = parent.is_array() ? parent.size() : slot_index_;
    }
    json* placed = place(std::move(container));
    Open frame{placed, index, std::nullopt};
    // The key index is built on the placed object, not on the moved-from argument. The frame's
    // pointer stays good because the parent gains no members until this container is closed.
    if (placed->is_object()) frame.keys.emplace(placed->get_ref<json::object_t&>());
    open_.push_back(std::move(frame));
    return true;
}

bool JsonValueBuilder::close() {
    open_.pop_back();
    return true;
}

}  // namespace orvex
