#pragma once
// The command dispatcher's table and argument rules: a command's name, kind and
// body, the decoding of its arguments (a missing or mistyped one is refused before
// the body runs) and the reply forms. Running a command is the composition's job.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvex {

// The application handle commands receive; the composition layer defines it.
class App;
using ordered_json = nlohmann::ordered_json;

// A finished reply: `payload` is compact JSON text of the value (ok) or of the
// rejection (the {code, message} object, or a plain JSON string).
struct Reply {
    bool ok = false;
    std::string payload;
};
using ReplyFn = std::function<void(Reply)>;

// What a body produces before serialisation.
struct Outcome {
    bool ok = false;
    ordered_json payload;

    static Outcome value(ordered_json v) { return {true, std::move(v)}; }
    static Outcome null() { return {true, nullptr}; }
    static Outcome error(const AppError& e) { return {false, e.to_json()}; }
    static Outcome rejected(std::string text) { return {false, ordered_json(std::move(text))}; }
};

template <class T>
Outcome to_outcome(const Result<T>& r, auto&& to_json) {
    if (!r) return Outcome::error(r.error());
    return Outcome::value(to_json(*r));
}
inline Outcome to_outcome(const Status& s) { return s ? Outcome::null() : Outcome::error(s.error()); }

// Reads a command's arguments by key; every failure is the plain rejection text.
class CommandArgs {
public:
    using Rejection = std::string;
    template <class T>
    using Arg = std::expected<T, Rejection>;

    CommandArgs(std::string_view command, const ordered_json& args) : command_(command), args_(args) {}

    Arg<std::string> string(std::string_view key) const;
    Arg<std::optional<std::string>> optional_string(std::string_view key) const;
    Arg<bool> boolean(std::string_view key) const;
    Arg<std::optional<bool>> optional_boolean(std::string_view key) const;
    Arg<std::uint32_t> u32(std::string_view key) const;
    // A channel reference {"__channel__": id} passed by the page.
    Arg<std::uint64_t> channel(std::string_view key) const;
    // The member itself, or nothing when absent or null.
    const ordered_json* member(std::string_view key) const;

    Rejection invalid(std::string_view key, std::string_view why) const;
    Rejection missing(std::string_view key) const;
    const std::string& command() const { return command_; }

private:
    std::string command_;
    const ordered_json& args_;
};

enum class CommandKind { Now, Task };
using CommandBody = std::function<Outcome(App&, const CommandArgs&)>;

struct CommandSpec {
    CommandKind kind;
    CommandBody body;
};

class CommandTable {
public:
    void add(std::string name, CommandKind kind, CommandBody body);
    const CommandSpec* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }
    std::vector<std::string> names() const;

private:
    std::unordered_map<std::string, CommandSpec> commands_;
};

// Serialises an outcome; a value that is not valid UTF-8 becomes the plain-text
// rejection "JSON error: path contains invalid UTF-8 characters".
Reply finish_outcome(const Outcome& outcome);

// The rejection of a name that is no command.
std::string unknown_command_text(std::string_view name);

// Unwraps a decoded argument or returns its rejection from the body.
#define ORVEX_ARG(var, expr)                                            \
    auto var##_arg_ = (expr);                                           \
    if (!var##_arg_) return ::orvex::Outcome::rejected(var##_arg_.error()); \
    auto var = std::move(*var##_arg_)

}  // namespace orvex
