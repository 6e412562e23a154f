#pragma once
// Reading the service's JSON records. Unknown members are ignored, but a member
// the record knows that appears twice makes the reply unreadable, so the parse
// keeps track of repeated keys (the value keeps the last occurrence).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvex {

using ordered_json = nlohmann::ordered_json;

// The object members of a reply that occurred more than once, by JSON pointer
// ("/items/0/id"). Kept as a tree of pointer tokens, so that a long key above many
// repeated members is stored once rather than once for each of them.
class RepeatedMembers {
public:
    struct Node {
        std::map<std::string, std::unique_ptr<Node>, std::less<>> children;  // by pointer token
        std::set<std::string, std::less<>> members;                          // pointer tokens
        Node& child(std::string token);
    };

    bool contains(std::string_view pointer) const;
    bool empty() const { return root_.children.empty() && root_.members.empty(); }
    // The node of the root value; members of nested objects hang below it.
    Node& root() { return root_; }

private:
    Node root_;
};

struct ServiceJson {
    ordered_json value;
    RepeatedMembers repeated;
};

// One JSON value with only white space around it; nothing when the text is not that.
std::optional<ServiceJson> parse_service_json(std::string_view text);

// Reads the members of one object of a parsed reply. The first problem (a
// missing required member, a wrong type, a repeated known member) marks the
// reader failed; the caller then drops the whole record.
class ObjectReader {
public:
    ObjectReader(const ServiceJson& doc, const ordered_json& value, std::string pointer);

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

    // The member, or nothing when absent; a repeated member fails.
    const ordered_json* member(std::string_view key);
    // The member or, when absent, a failure.
    const ordered_json* required(std::string_view key);

    std::string string(std::string_view key);                            // required
    std::string string_or(std::string_view key, std::string fallback);   // absent: fallback; null fails
    std::optional<std::string> nullable_string(std::string_view key);    // absent or null: nothing
    bool boolean_or(std::string_view key, bool fallback);
    std::uint64_t u64_or(std::string_view key, std::uint64_t fallback);
    std::uint32_t u32_or(std::string_view key, std::uint32_t fallback);

    // A reader for a nested object (absent members are the caller's to judge).
    ObjectReader child(const ordered_json& value, std::string_view key) const;
    const ServiceJson& doc() const { return doc_; }
    const std::string& pointer() const { return pointer_; }

private:
    const ServiceJson& doc_;
    const ordered_json* object_;
    std::string pointer_;
    bool ok_;
};

// An unsigned integer value as serde would read it (no sign, no fraction).
std::optional<std::uint64_t> as_u64(const ordered_json& v);

// A copy whose objects list their members in ascending byte order of the key.
ordered_json with_sorted_keys(const ordered_json& v);

// "/a/b" style pointer of a member below `pointer`.
std::string member_pointer(const std::string& pointer, std::string_view key);

}  // namespace orvex
