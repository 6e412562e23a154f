#pragma once
// One pack file fetched into an install's staging folder. The bytes stream into
// a ".part" file beside the destination, hashed as they are written; a half
// file left by an earlier attempt or run is resumed with a Range request. Only
// when size and SHA-256 match is the file renamed onto its final name. It is not
// flushed on its own: nothing in a staging folder is live until the install has
// flushed the whole volume and swapped the folder in, and a file a crash lost
// before that is found wrong and fetched again by the next run's check of what
// is already staged. Transient failures are retried with a growing, jittered back-off
// that the token cuts short; every wait (connect, body, back-off) ends at once
// on cancel, and the ".part" file then stays for the next run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "content/download_counters.hpp"
#include "content/manifest.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/sync.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "platform/flush_ahead.hpp"
#include "service/http_client.hpp"

namespace orvex {

class App;

inline constexpr std::uint32_t kMaxDownloadAttempts = 5;

// What a download works with besides the client.
struct DownloadTools {
    FileSystem& fs;  // opening, writing, deleting and renaming the ".part" file
    Clock& clock;    // the back-off waits, cut short by the token
    Logger& log;     // the warn line of each retry
    // Told of every finished file's bytes, when the install flushes ahead.
    FlushAhead* flush_ahead = nullptr;
};
// The application's own file-system seam, clock and log.
DownloadTools download_tools(App& app);

// Fetches `file` to `dest` (its path in the staging folder, joined by the
// caller). On success dest holds exactly the manifest's size and digest,
// `files_done` has grown by one and `bytes_done` counts the file's bytes. A
// failed attempt takes back from the counters exactly what it added, unless it
// was cancelled. CANCELLED whenever the token has fired by the time a failure is
// judged; else the error of the last attempt (at most kMaxDownloadAttempts).
// The token is only observed.
Status download_file(const DownloadTools& tools, const std::shared_ptr<const HttpClient>& client,
                     const ManifestFile& file, const std::filesystem::path& dest, DownloadCounters& counters,
                     const CancelToken& cancel);

// Whether a failure is worth another attempt: dropped or timed-out connections,
// failed requests and bodies, 5xx/408/429 replies, CHECKSUM (retried once per
// file by download_file). Never a refused redirect, an unusable URL, another
// status, a failed rename, TASK or CANCELLED.
bool is_retryable(const AppError& error);

// The wait after failed attempt `attempt` (from 1) of a file of `size` bytes:
// 500 ms doubling to at most 15 s, plus a jitter of up to a quarter, fixed by
// attempt and size.
std::chrono::milliseconds retry_delay(std::uint32_t attempt, std::uint64_t size);

// A delay as the retry line writes it: "526ms" below a second, else seconds with
// up to three decimals and no trailing zeros ("1.065s", "2s", "4.57s").
std::string format_retry_delay(std::chrono::milliseconds delay);

// The half-downloaded file of `dest`: its name with ".part" appended, same folder.
std::filesystem::path part_path_for(const std::filesystem::path& dest);

}  // namespace orvex
