#include "core/log.hpp"

#include <algorithm>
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

// Names that end in one of these carry a secret whatever comes before.
constexpr std::array<std::string_view, 6> kSecretSuffixes = {"token", "session", "session_data", "verifier", "secret", "cookie"};
// These are words inside ordinary names too ("unicode", "estate"): they count only
// as a word of their own, after a separator or as a capitalised part.
constexpr std::array<std::string_view, 2> kSecretWords = {"code", "state"};

// Hidden values shorter than this would hide ordinary text.
constexpr std::size_t kMinSecretBytes = 8;
// How much of a message is looked at; the line carries far less anyway.
constexpr std::size_t kMaxScannedBytes = 64 * 1024;

constexpr std::string_view kRedacted = "[redacted]";

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_secret_name(std::string_view name) {
    for (auto suffix : kSecretSuffixes)
        if (ends_with_ascii_ci(name, suffix)) return true;
    for (auto word : kSecretWords) {
        if (!ends_with_ascii_ci(name, word)) continue;
        const std::size_t at = name.size() - word.size();
        if (at == 0) return true;
        const char before = name[at - 1];
        if (before == '_' || before == '-' || before == '.') return true;
        if (is_upper(name[at]) && is_lower_or_digit(before)) return true;
    }
    return false;
}

// Where the value that starts at `start` ends: at the closing quote of a quoted
// value (escapes skipped), else at the first character that ends a bare value.
std::size_t value_end(std::string_view in, std::size_t start, bool quoted) {
    std::size_t end = start;
    if (quoted) {
        while (end < in.size() && in[end] != '"') end += in[end] == '\\' ? 2 : 1;
        return std::min(end, in.size());
    }
    constexpr std::string_view kEnds = "& ,;\n\r\t)}]\"'<>\\";
    while (end < in.size() && kEnds.find(in[end]) == std::string_view::npos) ++end;
    return end;
}

}  // namespace

std::string redact_secrets(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const bool at_name_start = i == 0 || !is_name_char(in[i - 1]);
        // A header line "Cookie: ..." / "Set-Cookie: ..." hides everything to the line end.
        bool matched = false;
        for (std::string_view header : {std::string_view("set-cookie:"), std::string_view("cookie:")}) {
            if (at_name_start && starts_with_ascii_ci(in.substr(i), header)) {
                out.append(in.substr(i, header.size()));
                out += " ";
                out += kRedacted;
                i += header.size();
                while (i < in.size() && in[i] != '\n') ++i;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (!at_name_start || !is_name_char(in[i])) {
            out += in[i++];
            continue;
        }
        std::size_t j = i;
        while (j < in.size() && is_name_char(in[j])) ++j;
        const std::string_view name = in.substr(i, j - i);
        // "name=" as in a query or a cookie, or "name": as a JSON key; a bare
        // "name:" is prose ("cannot store session: ...") and is left alone.
        std::size_t k = j;
        const bool json_key = i > 0 && in[i - 1] == '"' && k < in.size() && in[k] == '"';
        if (json_key) {
            ++k;
            while (k < in.size() && in[k] == ' ') ++k;
        }
        const bool field = k < in.size() && (json_key ? in[k] == ':' : in[k] == '=');
        if (field && is_secret_name(name)) {
            ++k;
            while (k < in.size() && in[k] == ' ') ++k;
            const bool quoted = k < in.size() && in[k] == '"';
            const std::size_t value_start = quoted ? k + 1 : k;
            const std::size_t end = value_end(in, value_start, quoted);
            if (end > value_start) {
                out.append(in.substr(i, value_start - i));
                out += kRedacted;
                i = end;
                continue;
            }
        }
        out.append(name);
        i = j;
    }
    return out;
}

std::string redact_values(std::string_view message, const std::vector<std::string>& values) {
    std::string text(message);
    std::vector<const std::string*> longest_first;
    for (const auto& v : values)
        if (v.size() >= kMinSecretBytes) longest_first.push_back(&v);
    std::sort(longest_first.begin(), longest_first.end(),
              [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* value : longest_first) {
        for (std::size_t at = text.find(*value); at != std::string::npos; at = text.find(*value, at + kRedacted.size()))
            text.replace(at, value->size(), kRedacted);
        // A cut message may end in the first part of a value.
        const std::size_t longest_part = std::min(value->size() - 1, text.size());
        for (std::size_t part = longest_part; part >= kMinSecretBytes; --part) {
            if (std::string_view(text).ends_with(std::string_view(*value).substr(0, part))) {
                text.replace(text.size() - part, part, kRedacted);
                break;
            }
        }
    }
    return text;
}

std::string escape_controls(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    auto hex = [&](unsigned value) { out += fmt::format("\\x{:02x}", value); };
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) hex(c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence_length(in, i);
        if (n == 0) {
            hex(c);  // not UTF-8: a lone byte a terminal might still act on
            ++i;
            continue;
        }
        std::size_t pos = i;
        const char32_t cp = next_code_point(in, pos);
        if (cp >= 0x80 && cp <= 0x9F) hex(static_cast<unsigned>(cp));
        else out.append(in.substr(i, n));
        i += n;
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

void Logger::remember_secrets(std::string_view slot, std::vector<std::string> values) {
    // A logger that writes nowhere has nothing to hide (and the shared discard() stays unchanged).
    if (!options_.file && !options_.console && !options_.capture) return;
    std::erase_if(values, [](const std::string& v) { return v.size() < kMinSecretBytes; });
    std::lock_guard l(secrets_m_);
    if (values.empty()) secrets_.erase(std::string(slot));
    else secrets_[std::string(slot)] = std::move(values);
}

void Logger::forget_secrets(std::string_view slot) {
    std::lock_guard l(secrets_m_);
    if (auto it = secrets_.find(slot); it != secrets_.end()) secrets_.erase(it);
}

std::string Logger::clean_message(std::string_view message) const {
    const bool scanned_all = message.size() <= kMaxScannedBytes;
    std::vector<std::string> values;
    {
        std::lock_guard l(secrets_m_);
        for (const auto& [slot, held] : secrets_) values.insert(values.end(), held.begin(), held.end());
    }
    std::string text = redact_values(message.substr(0, kMaxScannedBytes), values);
    text = escape_controls(redact_secrets(text));
    if (scanned_all && text.size() <= kMaxLogMessageBytes) return text;
    // Cut at a character's start (the escaped text is valid UTF-8).
    std::size_t cut = std::min(text.size(), kMaxLogMessageBytes);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += " [cut]";
    return text;
}

void Logger::log(LogLevel level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    std::string line = format_log_line(options_.now(), target, level, clean_message(message));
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
