#pragma once
// Moves of the player's folders and files that never replace what is at the target,
// even when something appears there between a check and the move. rename_with_retry
// runs on it, so a busy item is still waited out.

#include <chrono>
#include <filesystem>

#include "core/fsutil.hpp"
#include "platform/file_system.hpp"

namespace orvex {

class NoReplaceMoves final : public RenameOps {
public:
    explicit NoReplaceMoves(FileSystem& fs) : fs_(fs) {}
    std::expected<void, SystemError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return fs_.rename_no_replace(from, to);
    }
    void sleep(std::chrono::milliseconds delay) override { fs_.sleep(delay); }

private:
    FileSystem& fs_;
};

}  // namespace orvex
