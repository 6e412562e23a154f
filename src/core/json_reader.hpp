#pragma once
// A strict JSON reader for the files the program keeps (settings, pack markers):
// it refuses duplicate keys and trailing text, and its errors name line and column,
// which the general-purpose parser cannot do.
//
// Every JSON text from outside nests at most kMaxJsonDepth containers deep. Real
// documents stay far below it; a deeper one would cost stack in every walk of the
// value (nlohmann's copy, dump and destructor recurse), so it is refused while it is
// read, before any deep value exists.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvex {

inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct ParsedJson {
    nlohmann::ordered_json value;
    // The text it was read from. Positions are only needed for an error, so they are
    // found in it then, instead of being kept for every value of a large document.
    std::string source;

    // "{text} at line {l} column {c}" for the value at JSON pointer `pointer` ("" for
    // the root, "/favorites/0/name"), or the bare text when there is no such value.
    std::string located(const std::string& pointer, std::string_view text) const;
};

// Parses one JSON value followed only by white space. The error text names line and column.
std::expected<ParsedJson, std::string> read_json_strict(std::string_view text);

// One JSON value (white space around it allowed) read by nlohmann's parser with the
// depth limit, built in time linear in the text (core/json_builder.hpp); nothing when
// the text is not that or nests deeper. A key given twice keeps its first place and
// takes the later value. For texts that need no line and column in their errors
// (messages of the page, say).
std::optional<nlohmann::ordered_json> parse_json_bounded(std::string_view text);

// A key escaped for use in a JSON pointer ("~" and "/" escaped).
std::string json_pointer_token(std::string_view key);

}  // namespace orvex
