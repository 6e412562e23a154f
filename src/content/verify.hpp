#pragma once
// verify_content_pack: re-hashes every file the service's current manifest
// lists in the installed pack's folder and reports what is missing, what
// differs and what the folder holds beyond the manifest. Changes nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvex {

class App;

struct VerifyReport {
    std::string key;
    bool ok = false;  // nothing missing and nothing corrupted; extra files do not count
    std::uint64_t checked = 0;
    std::vector<std::string> missing;    // could not be hashed: absent, unreadable, not a regular file
    std::vector<std::string> corrupted;  // hashed, but another size or digest
    std::vector<std::string> extra;      // regular files the manifest does not list
};

nlohmann::ordered_json verify_report_json(const VerifyReport& report);

// Holds "content:" + key for its whole run; one "verifying" record per file and
// exactly one final record once the run is registered. Cancellation is seen
// between files.
Result<VerifyReport> verify_content_pack(App& app, std::string_view key);

}  // namespace orvex
