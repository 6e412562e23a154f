#pragma once
// The program's log: lines "[date][time][target][LEVEL] message" in UTC, written to a
// console stream and appended to one file that is started afresh before it would pass
// its size limit. Secrets (cookies, sign-in codes, states, verifiers) never reach it.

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

    // A logger that drops everything (tests that do not look at logs).
    static Logger& discard();

private:
    void write_file(std::string_view line);

    LogOptions options_;
    std::mutex m_;
    std::FILE* file_ = nullptr;
    std::uint64_t file_size_ = 0;
};

// Formats one line (without its line end).
std::string format_log_line(std::time_t when, std::string_view target, LogLevel level, std::string_view message);

// Replaces the values of secret-bearing fields (cookie headers, code, state,
// verifier, token and session parameters) by "[redacted]".
std::string redact_secrets(std::string_view message);

}  // namespace orvex
