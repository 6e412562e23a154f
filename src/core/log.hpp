#pragma once
// The program's log: lines "[date][time][target][LEVEL] message" in UTC, written to a
// console stream and appended to one file that is started afresh before it would pass
// its size limit. Secrets (cookies, sign-in codes, states, verifiers) never reach it.
// Messages often carry outside text (a service's message, a file's contents, a name
// the page sent), so each is one line: control characters are escaped and a message
// is cut at kMaxLogMessageBytes.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

enum class LogLevel { Error = 1, Warn, Info, Debug, Trace };

std::string_view log_level_name(LogLevel level);

// The program's own targets: "orvex_desktop_lib" and "orvex_desktop_lib::<module>".
inline constexpr const char* kLogRoot = "orvex_desktop_lib";
std::string log_target(std::string_view module);

struct LogOptions {
    std::optional<std::filesystem::path> file;  // appended to; folder created when missing
    std::FILE* console = nullptr;                // stdout for the program, stderr for the developer tool
    LogLevel level = LogLevel::Info;
    // Levels of targets (and their sub-targets) that differ from `level`.
    std::map<std::string, LogLevel, std::less<>> target_levels;
    std::uint64_t max_file_bytes = 5'000'000;
    // Extra receiver of finished lines (tests).
    std::function<void(std::string_view line)> capture;
    // Clock, replaceable in tests.
    std::function<std::time_t()> now;
};

// The longest message a line carries, in bytes after escaping.
inline constexpr std::size_t kMaxLogMessageBytes = 4096;

class Logger {
public:
    explicit Logger(LogOptions options);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void log(LogLevel level, std::string_view target, std::string_view message);
    void error(std::string_view target, std::string_view m) { log(LogLevel::Error, target, m); }
    void warn(std::string_view target, std::string_view m) { log(LogLevel::Warn, target, m); }
    void info(std::string_view target, std::string_view m) { log(LogLevel::Info, target, m); }
    void debug(std::string_view target, std::string_view m) { log(LogLevel::Debug, target, m); }

    bool enabled(LogLevel level, std::string_view target) const;

    // Secret values in use right now (a session's cookie, a pending sign-in's
    // verifier): hidden wherever they appear, whatever surrounds them. `slot`
    // names their owner; remembering again replaces the slot's values. Values
    // shorter than 8 bytes are not remembered (they would hide ordinary text).
    void remember_secrets(std::string_view slot, std::vector<std::string> values);
    void forget_secrets(std::string_view slot);
    // The message as a line would carry it: secrets hidden, escaped, cut.
    std::string clean_message(std::string_view message) const;

    // A logger that drops everything (tests that do not look at logs).
    static Logger& discard();

private:
    void write_file(std::string_view line);

    LogOptions options_;
    mutable std::mutex secrets_m_;
    std::map<std::string, std::vector<std::string>, std::less<>> secrets_;
    std::mutex m_;
    std::FILE* file_ = nullptr;
    std::uint64_t file_size_ = 0;
};

// Formats one line (without its line end).
std::string format_log_line(std::time_t when, std::string_view target, LogLevel level, std::string_view message);

// Replaces the values of secret-bearing fields by "[redacted]": the rest of a
// "Cookie:" or "Set-Cookie:" line, and the value of every "name=value" or JSON
// "name": value whose name ends in "token", "session", "session_data", "verifier",
// "secret" or "cookie", or in "code" or "state" as a word of its own ("authCode",
// "oauth_state", but not "unicode"). A bare "name: text" is prose and stays.
std::string redact_secrets(std::string_view message);

// Hides every occurrence of the values (and, at the very end of the text, a value's
// first 8 or more bytes, as a cut may leave them).
std::string redact_values(std::string_view message, const std::vector<std::string>& values);

// One line's worth of text: "\n", "\r", "\t" for those, "\xNN" for the other C0
// controls, DEL, the C1 controls and bytes that are not UTF-8.
std::string escape_controls(std::string_view message);

}  // namespace orvex
