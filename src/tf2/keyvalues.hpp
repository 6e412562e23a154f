#pragma once
// Reader for Valve's KeyValues text (libraryfolders.vdf, appmanifest_440.acf,
// gameinfo.txt). Lenient where Steam's files vary, strict about structure.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvex {

struct VdfValue;
using VdfEntries = std::vector<std::pair<std::string, VdfValue>>;

struct VdfValue {
    // String: a key/value text; Object: entries in input order, duplicates kept.
    std::variant<std::string, VdfEntries> value;

    bool is_string() const { return std::holds_alternative<std::string>(value); }
    bool is_object() const { return std::holds_alternative<VdfEntries>(value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const VdfEntries* entries() const { return std::get_if<VdfEntries>(&value); }
};

struct VdfError {
    const char* message;    // one of the fixed reasons
    std::size_t position;   // byte offset into the whole input
    // "VDF parse error at byte {position}: {message}"
    std::string display() const;
};

// Always an Object for the whole input.
std::expected<VdfValue, VdfError> parse_vdf(std::string_view input);

// The value of the first entry whose key equals `key` with ASCII letters folded;
// nothing for a String value or no match.
const VdfValue* vdf_get(const VdfValue& value, std::string_view key);

// Nesting deeper than this fails instead of exhausting the stack.
inline constexpr std::size_t kVdfMaxDepth = 256;

}  // namespace orvex
