/*
 * Holds the small rules and records that backup and restore share. Name and ratio tests decide how
 * a member is stored or whether it is refused, the marker and progress functions build JSON, and
 * forward_progress wraps a sink that backup_progress and restore_progress then feed.
 */
#include "custom/backup/backup_format.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/config.hpp"
#include "core/progress_reporter.hpp"
#include "core/text.hpp"

namespace orvex {

// The result is a view into name and lives no longer than it. "maps/a.b/readme" has no extension,
// "a.tar.gz" gives "gz", and "name." gives an empty one, which is not the same as none.
std::optional<std::string_view> name_extension(std::string_view name) {
    std::size_t slash = name.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (last == "..") return std::nullopt;
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return last.substr(dot + 1);
}

bool is_stored_member(std::string_view member_name) {
    auto ext = name_extension(member_name);
    if (!ext) return false;
    return std::any_of(kStoredExtensions.begin(), kStoredExtensions.end(),
                       [&](std::string_view stored) { return ascii_iequals(*ext, stored); });
}

bool has_suspicious_ratio(std::uint64_t declared, std::uint64_t compressed) {
    // The division drops the remainder, so the quotient must reach 201. For 2,000,000 declared
    // bytes, 10,000 compressed gives 200 and passes, while 9,950 gives 201 and is suspicious.
    return declared > kRatioThreshold && declared / std::max<std::uint64_t>(compressed, 1) > kMaxCompressionRatio;
}

std::string backup_marker_text(const BackupMarker& marker) {
    // ordered_json keeps insertion order, so the assignments below must themselves stay in byte
    // order of their keys.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["app"] = kBackupApp;
    j["createdAt"] = marker.createdAt;
    j["files"] = marker.files;
    j["includesOrvexPacks"] = marker.includesOrvexPacks;
    j["version"] = kVersion;
    return j.dump(2);
}

std::uint64_t unix_now_secs() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A negative count cast to unsigned would become a huge time.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

nlohmann::ordered_json backup_progress_json(const BackupProgress& progress) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["filesDone"] = progress.filesDone;
    j["filesTotal"] = progress.filesTotal;
    j["restoring"] = progress.restoring;
    return j;
}

ProgressSink forward_progress(ProgressSink sink) {
    // std::function may be copied; the shared pointer makes all copies use one reporter and its
    // state.
    auto reporter = std::make_shared<ProgressReporter<BackupProgress>>(std::move(sink));
    return [reporter](const BackupProgress& progress) {
        reporter->step(progress.filesDone, /*last=*/false, [&] { return progress; });
    };
}

void backup_progress(const ProgressSink& sink, std::uint64_t done, std::uint64_t total) {
    // Calling an empty std::function would throw, so having no sink simply means no progress.
    if (sink) sink({done, total, false});
}

void restore_progress(const ProgressSink& sink, std::uint64_t done, std::uint64_t total) {
    if (sink) sink({done, total, true});
}

}  // namespace orvex
