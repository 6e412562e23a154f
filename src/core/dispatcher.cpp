/*
 * Decodes command arguments, keeps the table of commands and turns outcomes into reply text. The
 * typed readers share one path: member() finds the value, the reader checks its JSON type, and a
 * failure becomes a rejection text naming the command and the key. CommandArgs refers to the
 * argument JSON without copying it, so that JSON must outlive the reader and any pointer member()
 * returned.
 */
#include "core/dispatcher.hpp"

#include <algorithm>
#include <fmt/format.h>


namespace orvex {

namespace {
// Words the found type for rejections. Signed and unsigned storage both read "an integer", while
// 1.5 is "a number".
std::string type_name(const ordered_json& v) {
    switch (v.type()) {
        case ordered_json::value_t::null: return "null";
        case ordered_json::value_t::boolean: return "a boolean";
        case ordered_json::value_t::string: return "a string";
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned: return "an integer";
        case ordered_json::value_t::number_float: return "a number";
        case ordered_json::value_t::array: return "an array";
        case ordered_json::value_t::object: return "an object";
        default: return "a value";
    }
}
}  // namespace

CommandArgs::Rejection CommandArgs::invalid(std::string_view key, std::string_view why) const {
    return fmt::format("command {}: invalid argument `{}`: {}", command_, key, why);
}

CommandArgs::Rejection CommandArgs::missing(std::string_view key) const {
    return fmt::format("command {}: missing required argument `{}`", command_, key);
}

// Treats an explicit null like an absent key, so a required reader answers "missing" for it and an
// optional one succeeds with no value. Arguments that are not an object count as having no
// members.
const ordered_json* CommandArgs::member(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

CommandArgs::Arg<std::string> CommandArgs::string(std::string_view key) const {
    const auto* v = member(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_string()) return std::unexpected(invalid(key, "expected a string, found " + type_name(*v)));
    return v->get<std::string>();
}

// Optional covers absence only: a value of another type is still rejected, not dropped.
CommandArgs::Arg<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
    const auto* v = member(key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected(invalid(key, "expected a string, found " + type_name(*v)));
    return std::optional<std::string>(v->get<std::string>());
}

CommandArgs::Arg<bool> CommandArgs::boolean(std::string_view key) const {
    const auto* v = member(key);
    if (!v) return std::unexpected(missing(key));
    if (!v->is_boolean()) return std::unexpected(invalid(key, "expected a boolean, found " + type_name(*v)));
    return v->get<bool>();
}

CommandArgs::Arg<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
    const auto* v = member(key);
    if (!v) return std::optional<bool>();
    if (!v->is_boolean()) return std::unexpected(invalid(key, "expected a boolean, found " + type_name(*v)));
    return std::optional<bool>(v->get<bool>());
}

CommandArgs::Arg<std::uint32_t> CommandArgs::u32(std::string_view key) const {
    const auto* v = member(key);
    if (!v) return std::unexpected(missing(key));
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= UINT32_MAX) return v->get<std::uint32_t>();
    // Catches non-negative values stored as signed integers. -1 and 4294967296 fail both tests,
    // and so does 3.0, because it is stored as a float.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= UINT32_MAX)
        return static_cast<std::uint32_t>(v->get<std::int64_t>());
    return std::unexpected(invalid(key, "expected an unsigned 32-bit integer"));
}

CommandArgs::Arg<std::uint64_t> CommandArgs::channel(std::string_view key) const {
    const auto* v = member(key);
    if (!v) return std::unexpected(missing(key));
    // The size test refuses an object with further members, and the id must be stored as an
    // unsigned integer, so {"__channel__": -1} is rejected.
    if (v->is_object() && v->size() == 1 && v->contains("__channel__") && (*v)["__channel__"].is_number_unsigned())
        return (*v)["__channel__"].get<std::uint64_t>();
    return std::unexpected(invalid(key, "expected a channel"));
}

void CommandTable::add(std::string name, CommandKind kind, CommandBody body) {
    commands_.insert_or_assign(std::move(name), CommandSpec{kind, std::move(body)});
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    // The map is keyed by std::string without a transparent hash, so the view is copied for the
    // lookup. The returned pointer survives later additions, as unordered_map does not move its
    // elements when it grows.
    auto it = commands_.find(std::string(name));
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [n, _] : commands_) out.push_back(n);
    // The map's iteration order is unspecified; sorting makes the list repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string unknown_command_text(std::string_view name) { return fmt::format("command {} not found", name); }

Reply finish_outcome(const Outcome& outcome) {
    try {
        // dump() throws type_error on a string that is not valid UTF-8, so even a successful
        // outcome can leave here as a rejection.
        return {outcome.ok, outcome.payload.dump()};
    } catch (const ordered_json::type_error&) {
        // Only a path can carry bytes that are not UTF-8.
        return {false, ordered_json("JSON error: path contains invalid UTF-8 characters").dump()};
    }
}

}  // namespace orvex
