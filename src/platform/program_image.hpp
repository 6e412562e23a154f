#pragma once
// The running program's own file: where it is, replacing it with a new build,
// and starting that build in place of this process. Self-update uses it; tests
// use a fake, so nothing ever overwrites or re-executes the test program.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/environment.hpp"
#include "platform/file_system.hpp"

namespace orvex {

class ProgramImage {
public:
    virtual ~ProgramImage() = default;
    // $APPIMAGE when it is set (the program runs from an AppImage, whose inner
    // file is read-only), else the executable of this process.
    virtual std::expected<std::filesystem::path, std::string> location() = 0;
    // Writes `bytes` to a new file beside `target`, makes it executable (0755),
    // flushes it to disk and renames it over `target`. On failure `target` is
    // untouched and the new file is gone.
    virtual std::expected<void, std::string> replace(const std::filesystem::path& target,
                                                     std::span<const std::uint8_t> bytes) = 0;
    // Runs `executable` in place of this process with the same arguments. The
    // real one returns only when that fails; a test double returns success.
    virtual std::expected<void, std::string> restart(const std::filesystem::path& executable) = 0;
};

// The real one: the environment gives $APPIMAGE, the file system seam does the file work.
std::shared_ptr<ProgramImage> make_system_program_image(EnvLookup env, std::shared_ptr<FileSystem> fs);

}  // namespace orvex
