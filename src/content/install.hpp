#pragma once
// install_content_pack: installs a pack, updates it to the version the service
// publishes now, or repairs it. The new version is assembled in the pack's
// staging folder (unchanged files linked, the rest downloaded and checked),
// then swapped in with two folder moves; the live folder is never rewritten
// file by file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvex {

class App;

enum class InstallMode {
    Install,  // the local file list comes from the pack's marker when it can be used
    Repair,   // the local file list always comes from hashing the pack folder
};

// "Install" or "Repair", as the log writes it.
std::string_view install_mode_name(InstallMode mode);
// "install" or "repair"; nothing for any other text.
std::optional<InstallMode> parse_install_mode(std::string_view text);

struct InstallReport {
    std::string key;
    std::string version;
    std::uint64_t downloadedFiles = 0;
    std::uint64_t downloadedBytes = 0;
    std::uint64_t reusedFiles = 0;
    std::uint64_t removedFiles = 0;
    bool upToDate = false;  // nothing had to change and the marker's tree hash is the manifest's
};

nlohmann::ordered_json install_report_json(const InstallReport& report);

// Holds "content:" + key for its whole run. Once registered, every run sends
// exactly one final "content://progress" record (done, cancelled or failed)
// and only then releases the key and returns. Cancellation stops it at its next
// check, and every reuse step and download it started has ended before then.
Result<InstallReport> install_pack(App& app, std::string_view key, InstallMode mode);

}  // namespace orvex
