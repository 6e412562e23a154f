#pragma once
// The shared state of self-update, created idle by set-up. The check, the download
// and the install that move it along come with the updater itself.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvex {

namespace update_phase {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Downloading {
    std::string version;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};
struct Ready {
    std::string version;
    std::optional<std::string> notes;
};
struct Error {
    std::string message;
};
}  // namespace update_phase

using UpdatePhase = std::variant<update_phase::Idle, update_phase::Checking, update_phase::UpToDate,
                                 update_phase::Downloading, update_phase::Ready, update_phase::Error>;

// A verified update waiting for install_update.
struct ReadyUpdate {
    std::string version;
    std::vector<std::uint8_t> bytes;
};

struct UpdaterSlot {
    std::mutex phase_mutex;
    UpdatePhase current_phase = update_phase::Idle{};
    std::mutex ready_mutex;
    std::optional<ReadyUpdate> ready_update;
    std::atomic<bool> check_running{false};
};

}  // namespace orvex
