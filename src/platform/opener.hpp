#pragma once
// Opens URLs and folders with the system's handlers and shows items in the file
// manager. Nothing goes through a shell.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace orvex {

// Why a handler did not open something, as GIO or D-Bus said it: the error's
// domain and code travel with its text until a command's reply is written, so a
// caller decides on them and never on the words.
struct OpenFailure {
    std::string domain;  // the GLib error domain's name; empty when GLib gave no error
    int code = 0;
    std::string message;
};
using OpenResult = std::expected<void, OpenFailure>;

// A command's reply to a failed hand-over: the handler's text, as the player reads it.
inline AppError open_failure_reply(const OpenFailure& failure) { return invalid_input(failure.message); }

class Opener {
public:
    virtual ~Opener() = default;
    virtual OpenResult open_url(const std::string& url) = 0;
    virtual OpenResult open_path(const std::filesystem::path& path) = 0;
    virtual OpenResult reveal(const std::filesystem::path& item) = 0;
};

// GIO's default handlers; the file manager's ShowItems over D-Bus to reveal an item.
std::unique_ptr<Opener> make_system_opener();

}  // namespace orvex
