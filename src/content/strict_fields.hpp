#pragma once
// Reads the members of one object of a document parsed by the strict reader
// (which already refused repeated keys and trailing text): required and
// optional texts, unsigned 64-bit integers (no sign, no fraction, in range) and
// arrays. Unknown members are ignored. The first problem is kept, located by
// line and column, and the record is then dropped by the caller.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"

namespace orvex {

class StrictFields {
public:
    // `value` must be an object of `doc`; `pointer` is its JSON pointer.
    StrictFields(const ParsedJson& doc, const nlohmann::ordered_json& value, std::string pointer,
                 std::shared_ptr<std::string> error = nullptr);

    bool ok() const { return error_->empty(); }
    const std::string& error() const { return *error_; }

    std::string text(std::string_view key);
    // Absent: empty. Present, it must be a string (null included in the refusal).
    std::string text_or_empty(std::string_view key);
    std::uint64_t u64(std::string_view key);
    // The array's elements; nullptr after a failure.
    const nlohmann::ordered_json* array(std::string_view key);
    // The fields of an element of `array(key)`, sharing this reader's first error.
    StrictFields element(std::string_view key, std::size_t index, const nlohmann::ordered_json& value) const;

private:
    const nlohmann::ordered_json* member(std::string_view key, bool required);
    void fail_at(const std::string& pointer, std::string text);

    const ParsedJson& doc_;
    const nlohmann::ordered_json* object_;
    std::string pointer_;
    std::shared_ptr<std::string> error_;
};

}  // namespace orvex
