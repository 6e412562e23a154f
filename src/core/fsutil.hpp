#pragma once
// File helpers: failures that tell a busy file from other errors, moves that
// retry while another program holds a file, SHA-256 of a file, and bounded
// whole-file reads. Trees are removed by platform/folder_ops.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace orvex {

// EBUSY, ETXTBSY, EACCES and EPERM: another program holds the file, or access is refused.
bool is_in_use_error(const SystemError& error);
// IN_USE when the error says the file is busy, else IO "{action} {path}: {error}".
AppError fs_error(std::string_view action, const std::filesystem::path& path, SystemError error);
// The path as display text (bytes that are not UTF-8 become U+FFFD).
std::string display_path(const std::filesystem::path& path);

// The system calls behind a retried move, replaceable in tests.
class RenameOps {
public:
    virtual ~RenameOps() = default;
    // A file replaces an existing file; a folder never replaces anything.
    virtual std::expected<void, SystemError> rename(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) = 0;
    virtual void sleep(std::chrono::milliseconds delay) = 0;
};
RenameOps& system_rename_ops();

// Up to seven attempts, waiting 100, 250, 500, 1000, 2000 and 3000 ms between
// attempts refused as in use; any other failure stops at once.
Status rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                         RenameOps& ops = system_rename_ops());
Status move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// SHA-256 of the file as 64 lower-case hexadecimal digits, read in 1 MiB blocks.
Result<std::string> hash_file(const std::filesystem::path& path);

struct ReadLimits {
    std::uint64_t max_bytes = UINT64_MAX;
    bool regular_only = false;  // refuse FIFOs, devices and folders instead of blocking on them
};
// The whole file. A file over the limit fails with EFBIG; a non-regular file with EINVAL.
std::expected<std::string, SystemError> read_file(const std::filesystem::path& path, ReadLimits limits = {});

}  // namespace orvex
