#pragma once
// Opens URLs and folders with the system's handlers and shows items in the file
// manager. Nothing goes through a shell.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace orvex {

class Opener {
public:
    virtual ~Opener() = default;
    // The handler's error text on failure.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
    virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
    virtual std::expected<void, std::string> reveal(const std::filesystem::path& item) = 0;
};

// GIO's default handlers; the file manager's ShowItems over D-Bus to reveal an item.
std::unique_ptr<Opener> make_system_opener();

}  // namespace orvex
