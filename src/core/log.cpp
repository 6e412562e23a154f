#include "core/log.hpp"

#include <array>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"

namespace orvex {

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
    }
    return "INFO";
}

std::string log_target(std::string_view module) { return std::string(kLogRoot) + "::" + std::string(module); }

std::string format_log_line(std::time_t when, std::string_view target, LogLevel level, std::string_view message) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, log_level_name(level), message);
}

namespace {

constexpr std::array<std::string_view, 8> kSecretFields = {"code",  "state",   "code_verifier", "verifier",
                                                           "token", "session", "cookie",        "secret"};

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string redact_secrets(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        // A header line "Cookie: ..." / "Set-Cookie: ..." hides everything to the line end.
        bool matched = false;
        for (std::string_view header : {std::string_view("set-cookie:"), std::string_view("cookie:")}) {
            if ((i == 0 || !is_name_char(in[i - 1])) && starts_with_ascii_ci(in.substr(i), header)) {
                out.append(in.substr(i, header.size()));
                out += " [redacted]";
                i += header.size();
                while (i < in.size() && in[i] != '\n') ++i;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        // A field "name=value" or "name": "value" with a secret name.
        if (i == 0 || !is_name_char(in[i - 1])) {
            std::size_t j = i;
            while (j < in.size() && is_name_char(in[j])) ++j;
            if (j > i) {
                std::string_view name = in.substr(i, j - i);
                bool secret = false;
                for (auto f : kSecretFields) secret = secret || ascii_iequals(name, f);
                // "name=" as in a query, or "name": as a JSON key; a bare "name:" is prose
                // ("cannot store session: ...") and is left alone.
                std::size_t k = j;
                bool json_key = i > 0 && in[i - 1] == '"' && k < in.size() && in[k] == '"';
                if (json_key) ++k;
                bool field = k < in.size() && (in[k] == '=' || (json_key && in[k] == ':'));
                if (secret && field) {
                    ++k;
                    while (k < in.size() && in[k] == ' ') ++k;
                    bool quoted = k < in.size() && in[k] == '"';
                    std::size_t value_start = quoted ? k + 1 : k;
                    std::size_t end = value_start;
                    auto ends_value = [&](char c) {
                        return quoted ? c == '"' : (c == '&' || c == ' ' || c == ',' || c == ';' || c == '\n' || c == ')' || c == '}');
                    };
                    while (end < in.size() && !ends_value(in[end])) ++end;
                    if (end > value_start) {
                        out.append(in.substr(i, value_start - i));
                        out += "[redacted]";
                        i = end;
                        continue;
                    }
                }
                out.append(name);
                i = j;
                continue;
            }
        }
        out += in[i++];
    }
    return out;
}

Logger::Logger(LogOptions options) : options_(std::move(options)) {
    if (!options_.now) options_.now = [] { return std::time(nullptr); };
    if (options_.file) {
        std::error_code ec;
        std::filesystem::create_directories(options_.file->parent_path(), ec);
        file_ = std::fopen(options_.file->c_str(), "ab");
        if (file_) {
            struct stat st {};
            if (fstat(fileno(file_), &st) == 0) file_size_ = static_cast<std::uint64_t>(st.st_size);
        }
    }
}

Logger::~Logger() {
    if (file_) std::fclose(file_);
}

Logger& Logger::discard() {
    static Logger logger(LogOptions{});  // holds no state that changes
    return logger;
}

bool Logger::enabled(LogLevel level, std::string_view target) const {
    LogLevel limit = options_.level;
    std::size_t best = 0;
    for (const auto& [prefix, lvl] : options_.target_levels) {
        bool match = target == prefix || (target.starts_with(prefix) && target.substr(prefix.size()).starts_with("::"));
        if (match && prefix.size() >= best) {
            best = prefix.size();
            limit = lvl;
        }
    }
    return level <= limit;
}

void Logger::log(LogLevel level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    std::string line = format_log_line(options_.now(), target, level, redact_secrets(message));
    line += '\n';
    std::lock_guard l(m_);
    if (options_.console) {
        std::fwrite(line.data(), 1, line.size(), options_.console);
        std::fflush(options_.console);
    }
    write_file(line);
    if (options_.capture) options_.capture(std::string_view(line).substr(0, line.size() - 1));
}

void Logger::write_file(std::string_view line) {
    if (!file_) return;
    // Start afresh when this line would take the file past the limit; an empty
    // file is kept whatever the line's length, so a long line is never lost.
    if (file_size_ > 0 && file_size_ + line.size() > options_.max_file_bytes) {
        std::fclose(file_);
        std::error_code ec;
        std::filesystem::remove(*options_.file, ec);
        file_ = std::fopen(options_.file->c_str(), "ab");
        file_size_ = 0;
        if (!file_) return;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    file_size_ += line.size();
}

}  // namespace orvex
