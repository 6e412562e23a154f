#pragma once
// The program image of the tests: it reports a made-up location and records
// replacements and restarts instead of making them, so a self-update under test
// never overwrites or re-executes the test program.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_image.hpp"

namespace orvex::test {

class FakeProgramImage final : public ProgramImage {
public:
    struct Replacement {
        std::filesystem::path target;
        std::vector<std::uint8_t> bytes;
    };

    std::filesystem::path path = "/nonexistent/orvex-desktop";
    // When set, that call fails with this text.
    std::optional<std::string> replace_failure;
    std::optional<std::string> restart_failure;

    std::expected<std::filesystem::path, std::string> location() override { return path; }
    std::expected<void, std::string> replace(const std::filesystem::path& target,
                                             std::span<const std::uint8_t> bytes) override {
        std::lock_guard l(m_);
        if (replace_failure) return std::unexpected(*replace_failure);
        replaced_.push_back({target, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
        return {};
    }
    std::expected<void, std::string> restart(const std::filesystem::path& executable) override {
        std::lock_guard l(m_);
        if (restart_failure) return std::unexpected(*restart_failure);
        restarts_.push_back(executable);
        return {};
    }

    std::vector<Replacement> replaced() const {
        std::lock_guard l(m_);
        return replaced_;
    }
    std::vector<std::filesystem::path> restarts() const {
        std::lock_guard l(m_);
        return restarts_;
    }

private:
    mutable std::mutex m_;
    std::vector<Replacement> replaced_;
    std::vector<std::filesystem::path> restarts_;
};

}  // namespace orvex::test
