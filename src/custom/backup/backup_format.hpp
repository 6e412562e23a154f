#pragma once
// The backup archive as this program writes it and reads it back: the marker member
// that opens it, which members are stored rather than deflated, the fixed member
// time, and the progress record that a backup and a restore send while they work.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvex {

inline constexpr std::string_view kBackupMarkerName = "orvex-backup.json";
inline constexpr std::string_view kBackupApp = "orvex-desktop";
inline constexpr const char* kBackupEvent = "custom://backup";
inline constexpr const char* kBackupOperationKey = "custom:backup";
inline constexpr std::string_view kBackupsFolderName = "backups";

// Formats that are compressed already go in as they are.
inline constexpr std::array<std::string_view, 7> kStoredExtensions = {"vpk", "vtf", "mp3", "ogg", "bsp", "zip", "bz2"};

// Deflate's level, set because libzip's own default would be 9.
inline constexpr int kDeflateLevel = 6;

// Every member, the marker included, carries 1980-01-01 00:00:00 whatever the file's own time.
inline constexpr std::uint16_t kMemberDosTime = 0x0000;
inline constexpr std::uint16_t kMemberDosDate = 0x0021;

// A member is started with ZIP64 size fields when its file is longer than this.
inline constexpr std::uint64_t kLargeMemberThreshold = 0xFFFFFFFEull;

// The restore's limits, which the backup respects too so that what it saves can be restored.
inline constexpr std::uint64_t kMaxBackupMembers = 200'000;
inline constexpr std::uint64_t kRatioThreshold = 1'048'576;  // the ratio test applies above this declared size
inline constexpr std::uint64_t kMaxCompressionRatio = 200;

// A member the restore refuses as a likely decompression bomb: declared larger than
// kRatioThreshold and more than kMaxCompressionRatio times its compressed size (a
// compressed size of 0 counting as 1).
bool has_suspicious_ratio(std::uint64_t declared, std::uint64_t compressed);

// Progress after the file at every 25th position.
inline constexpr std::uint64_t kProgressStep = 25;
// Files are read and written in pieces of this size.
inline constexpr std::size_t kCopyBufferBytes = 8192;

// The text after the last "." of the last "/"-separated component; none when there
// is no dot or the only dot opens the name (".vpk" has none).
std::optional<std::string_view> name_extension(std::string_view name);

// ASCII-case-insensitively one of kStoredExtensions.
bool is_stored_member(std::string_view member_name);

struct BackupMarker {
    std::uint64_t createdAt = 0;
    std::uint64_t files = 0;
    bool includesOrvexPacks = false;
};

// The marker's bytes: one key per line indented by two spaces, keys in byte order,
// no line end after the closing brace.
std::string backup_marker_text(const BackupMarker& marker);

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t unix_now_secs();

struct BackupProgress {
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    bool restoring = false;
};

// {"filesDone","filesTotal","restoring"}.
nlohmann::ordered_json backup_progress_json(const BackupProgress& progress);

// Where the blocking workers send their progress (the window's event in the program).
using ProgressSink = std::function<void(const BackupProgress&)>;

// The sink behind a progress reporter: a count only moves forward, so a backup's
// writing done again, or any step sent twice, never moves the bar back.
ProgressSink forward_progress(ProgressSink sink);

// {done, total} with `restoring` false (a backup) or true (a restore), to the sink
// when there is one.
void backup_progress(const ProgressSink& sink, std::uint64_t done, std::uint64_t total);
void restore_progress(const ProgressSink& sink, std::uint64_t done, std::uint64_t total);

}  // namespace orvex
