#pragma once
// The archives kept in the application's backups folder, newest first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvex {

struct BackupInfo {
    std::filesystem::path path;
    std::string name;  // the last component as text (bytes that are not UTF-8 become U+FFFD)
    std::uint64_t size = 0;
    std::uint64_t created = 0;  // seconds since 1970-01-01 UTC
};

// {"path","name","size","created"}. A path that is not UTF-8 goes in as its bytes, which
// the reply's writer then refuses.
nlohmann::ordered_json backup_info_json(const BackupInfo& info);

// Every item of `folder` whose name ends in ".zip" (byte for byte, so not ".ZIP"), with
// its length and last-write time (links followed; an item whose metadata cannot be
// read is left out), sorted by time, newest first, ties in listing order. Empty when
// the folder cannot be listed; what a listing that breaks off gave so far.
std::vector<BackupInfo> list_backups_in(const std::filesystem::path& folder);

}  // namespace orvex
