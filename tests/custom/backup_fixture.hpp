#pragma once
// Helpers of the backup and restore tests: digests of folder trees, command
// failures as (code, message), and a TF2 tree with files of every kind.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"

namespace orvex::test {

// Relative path ("/"-joined) of every file below `root` to "size:sha256"; a link is
// "link:" and its target, a folder that holds nothing "folder". Links are not followed.
using TreeDigest = std::map<std::string, std::string>;
TreeDigest digest_tree(const std::filesystem::path& root);

// The files of `root`/custom and `root`/custom_disabled, keyed "custom/..." and
// "custom_disabled/...": how the live tf folder, a snapshot and an extraction folder
// are compared.
TreeDigest top_folders_digest(const std::filesystem::path& root);

// For each file of `before` (a top_folders_digest), in how many of `roots` it is now,
// at the same path with the same size and content. Files in exactly one place are left
// out, so an empty answer means nothing was lost or doubled.
std::map<std::string, int> misplaced_files(const TreeDigest& before, const std::vector<std::filesystem::path>& roots);

struct Failure {
    std::string code;
    std::string message;
    bool operator==(const Failure&) const = default;
};
// The reply's {code, message}; a plain-text rejection as code "" and its text.
Failure failure_of(const Reply& reply);

// Sets the last-write time of `path` (not following a link) to `seconds` since 1970.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);

}  // namespace orvex::test
