/*
 * Reads typed members out of one JSON object and keeps the first problem found. Once an error
 * stands, the getters return empty, 0 or null without searching the object, so a caller can read
 * several fields in a row and check ok() afterwards. Readers made by element() write to the same
 * error string, so a bad element stops its parent too. The document and its values are held by
 * reference or pointer and must outlive the readers.
 */
#include "content/strict_fields.hpp"

#include <fmt/format.h>

namespace orvex {

namespace {

// Numbers and booleans are shown with their value, so -5 becomes "integer `-5`"; a string's
// content is left out of the message.
std::string describe(const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case nlohmann::json::value_t::array: return "a sequence";
        case nlohmann::json::value_t::object: return "a map";
        default: return "a value";
    }
}

}  // namespace

// A value that is not an object leaves an error behind, either its own or the shared one already
// standing. So while ok() holds, object_ is an object and can be searched.
StrictFields::StrictFields(const ParsedJson& doc, const nlohmann::ordered_json& value, std::string pointer,
                           std::shared_ptr<std::string> error)
    : doc_(doc), object_(&value), pointer_(std::move(pointer)),
      error_(error ? std::move(error) : std::make_shared<std::string>()) {
    if (!value.is_object() && ok()) fail_at(pointer_, "invalid type: " + describe(value) + ", expected a map");
}

void StrictFields::fail_at(const std::string& pointer, std::string text) {
    // An empty string means "no error", and the first text written stays.
    if (ok()) *error_ = doc_.located(pointer, text);
}

const nlohmann::ordered_json* StrictFields::member(std::string_view key, bool required) {
    if (!ok()) return nullptr;
    auto it = object_->find(key);
    if (it == object_->end()) {
        if (required) fail_at(pointer_, fmt::format("missing field `{}`", key));
        return nullptr;
    }
    return &*it;
}

std::string StrictFields::text(std::string_view key) {
    const auto* v = member(key, true);
    if (!v) return {};
    if (!v->is_string()) {
        fail_at(pointer_ + "/" + json_pointer_token(key), "invalid type: " + describe(*v) + ", expected a string");
        return {};
    }
    return v->get<std::string>();
}

std::string StrictFields::text_or_empty(std::string_view key) {
    if (!ok()) return {};
    auto it = object_->find(key);
    if (it == object_->end()) return {};
    // A member that is present gets the full check, so an explicit null is refused rather than
    // read as absent.
    return text(key);
}

std::uint64_t StrictFields::u64(std::string_view key) {
    const auto* v = member(key, true);
    if (!v) return 0;
    const std::string at = pointer_ + "/" + json_pointer_token(key);
    // Must come first: is_number_integer() is true for unsigned values too. What reaches the next
    // test is signed.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
        if (v->get<std::int64_t>() == 0) return 0;  // "-0"
        fail_at(at, "invalid value: " + describe(*v) + ", expected u64");
        return 0;
    }
    // Floats (1.0 and 1e3 included) and integers past 64 bits, which the reader keeps as floats.
    fail_at(at, "invalid type: " + describe(*v) + ", expected u64");
    return 0;
}

const nlohmann::ordered_json* StrictFields::array(std::string_view key) {
    const auto* v = member(key, true);
    if (!v) return nullptr;
    if (!v->is_array()) {
        fail_at(pointer_ + "/" + json_pointer_token(key), "invalid type: " + describe(*v) + ", expected a sequence");
        return nullptr;
    }
    return v;
}

StrictFields StrictFields::element(std::string_view key, std::size_t index, const nlohmann::ordered_json& value) const {
    // With an empty pointer_, key "files" and index 2 this gives "/files/2", the place an error in
    // that element is located by.
    return StrictFields(doc_, value, fmt::format("{}/{}/{}", pointer_, json_pointer_token(key), index), error_);
}

}  // namespace orvex
