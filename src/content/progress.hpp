#pragma once
// "content://progress": where a pack operation stands. The page keeps the
// latest record per pack key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/progress_reporter.hpp"

namespace orvex {

class App;

enum class ContentPhase { Fetching, Planning, Staging, Downloading, Verifying, Installing, Done, Cancelled, Failed };

inline constexpr std::string_view kContentProgressEvent = "content://progress";

std::string_view content_phase_name(ContentPhase phase);

struct ContentProgress {
    std::string key;
    ContentPhase phase = ContentPhase::Fetching;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesPerSec = 0;  // only the download ticker sets it
    std::optional<std::string> message;  // the error text on a failed operation's last record

    bool operator==(const ContentProgress&) const = default;
};

// The key and phase, every counter 0, no message.
ContentProgress new_content_progress(std::string_view key, ContentPhase phase);

// {"key","phase","bytesDone","bytesTotal","filesDone","filesTotal","bytesPerSec","message"}.
nlohmann::ordered_json content_progress_json(const ContentProgress& progress);

// The last record of a pack operation: "done" when it succeeded (`failure` null),
// "cancelled" on CANCELLED, else "failed" with the error's text as its message.
ContentProgress final_content_progress(std::string_view key, const AppError* failure);

// Sends the record to the windows. A record that cannot be delivered is logged
// at debug level and otherwise ignored: progress never fails an operation.
void emit_content_progress(App& app, const ContentProgress& progress);

using ContentProgressReporter = ProgressReporter<ContentProgress>;
// A reporter of one pack operation's records to the windows; steps at most once per `gap`.
inline ContentProgressReporter content_progress_reporter(App& app, std::chrono::milliseconds gap = kEveryStep) {
    return ContentProgressReporter([&app](const ContentProgress& p) { emit_content_progress(app, p); }, gap);
}

}  // namespace orvex
