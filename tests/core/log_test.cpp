#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::TempDir;

TEST(LogTest, LineFormatIsUtcWithBracketedFields) {
    // 2026-03-05 07:08:09 UTC
    EXPECT_EQ(format_log_line(1772694489, "orvex_desktop_lib::updater", LogLevel::Warn, "hello"),
              "[2026-03-05][07:08:09][orvex_desktop_lib::updater][WARN] hello");
    EXPECT_EQ(format_log_line(0, "orvex_desktop_lib", LogLevel::Error, ""), "[1970-01-01][00:00:00][orvex_desktop_lib][ERROR] ");
}

TEST(LogTest, TargetLevelsFollowTheLongestPrefix) {
    LogOptions o;
    o.target_levels = {{"curl", LogLevel::Warn}, {"orvex_desktop_lib::content", LogLevel::Debug}};
    Logger log(std::move(o));
    EXPECT_TRUE(log.enabled(LogLevel::Info, "orvex_desktop_lib"));
    EXPECT_FALSE(log.enabled(LogLevel::Debug, "orvex_desktop_lib"));
    EXPECT_TRUE(log.enabled(LogLevel::Debug, "orvex_desktop_lib::content::download"));
    EXPECT_FALSE(log.enabled(LogLevel::Info, "curl"));
    EXPECT_TRUE(log.enabled(LogLevel::Info, "curlish"));  // not a sub-target of curl
}

// A logger whose lines are `line_bytes` long (line end included), over a file of `prefill` bytes.
std::uintmax_t size_after(std::uintmax_t prefill, std::size_t line_bytes, bool* rotated) {
    TempDir dir;
    auto file = dir / "logs" / "Orvex Desktop.log";
    test::write_file(file, std::string(prefill, 'x'));
    LogOptions o;
    o.file = file;
    o.now = [] { return std::time_t{0}; };
    Logger log(std::move(o));
    const std::size_t overhead = format_log_line(0, "t", LogLevel::Info, "").size() + 1;
    log.info("t", std::string(line_bytes - overhead, 'm'));
    auto size = std::filesystem::file_size(file);
    *rotated = prefill > 0 && test::read_text(file).front() != 'x';
    return size;
}

TEST(LogTest, FileStartsAfreshBeforePassingTheLimit) {
    bool rotated = false;
    EXPECT_EQ(size_after(4'999'970, 40, &rotated), 40u);  // would pass 5,000,000 by 10: deleted first
    EXPECT_TRUE(rotated);
    EXPECT_EQ(size_after(4'999'960, 40, &rotated), 5'000'000u);  // exactly at the limit: appended
    EXPECT_FALSE(rotated);
    EXPECT_EQ(size_after(0, 6'000'000, &rotated), 6'000'000u);  // an empty file is never deleted
}

TEST(LogTest, SecretsNeverReachTheLog) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"deep link orvex-desktop://auth?state=abc123&code=XYZ", "deep link orvex-desktop://auth?state=[redacted]&code=[redacted]"},
        {"Cookie: sid=1; other=2", "Cookie: [redacted]"},
        {"set-cookie: sid=1", "set-cookie: [redacted]"},
        {R"(body {"code":"c","verifier":"v","name":"n"})", R"(body {"code":"[redacted]","verifier":"[redacted]","name":"n"})"},
        {"code_verifier=abc and session=s1", "code_verifier=[redacted] and session=[redacted]"},
        {"opening steam://rungameid/440//-novid", "opening steam://rungameid/440//-novid"},
        {"encode status: ok, unicode=fine", "encode status: ok, unicode=fine"},
        {"cannot store session: keyring locked", "cannot store session: keyring locked"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out);

    std::vector<std::string> lines;
    LogOptions o;
    o.capture = [&](std::string_view l) { lines.emplace_back(l); };
    Logger log(std::move(o));
    log.warn("t", "exchange failed for state=s3cret");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace orvex
