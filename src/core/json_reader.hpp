#pragma once
// A strict JSON reader for the files the program keeps (settings, pack markers):
// it refuses duplicate keys and trailing text, and its errors name line and column,
// which the general-purpose parser cannot do.

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvex {

struct JsonPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct ParsedJson {
    nlohmann::ordered_json value;
    // Where each value starts, keyed by its JSON pointer ("" for the root, "/favorites/0/name").
    std::map<std::string, JsonPosition> positions;

    // "{text} at line {l} column {c}" for the value at `pointer`, or the bare text when unknown.
    std::string located(const std::string& pointer, std::string_view text) const;
};

// Parses one JSON value followed only by white space. The error text names line and column.
std::expected<ParsedJson, std::string> read_json_strict(std::string_view text);

// A key escaped for use in a JSON pointer ("~" and "/" escaped).
std::string json_pointer_token(std::string_view key);

}  // namespace orvex
