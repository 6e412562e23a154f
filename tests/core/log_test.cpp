/*
 * Checks the logger from both ends. The pure functions that format a line, redact secrets and
 * escape control characters are compared with exact texts, and a Logger is driven through
 * LogOptions with a temporary file, a fixed clock or a capture callback. A message given to the
 * logger comes out as one line, redacted, escaped and cut to a bounded length, and the file is
 * started again before a line would pass its size limit. Each test builds its own Logger, so
 * remembered secrets and captured lines are not shared between tests.
 */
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
    // An empty message keeps the space after the level, so the prefix has the same shape for every
    // message. The size tests below measure the prefix this way.
    EXPECT_EQ(format_log_line(0, "orvex_desktop_lib", LogLevel::Error, ""), "[1970-01-01][00:00:00][orvex_desktop_lib][ERROR] ");
}

TEST(LogTest, TargetLevelsFollowTheLongestPrefix) {
    LogOptions o;
    o.target_levels = {{"curl", LogLevel::Warn}, {"orvex_desktop_lib::content", LogLevel::Debug}};
    Logger log(std::move(o));
    // No entry covers the bare target, because orvex_desktop_lib::content is longer than it. The
    // default level applies, which lets Info through and holds Debug back.
    EXPECT_TRUE(log.enabled(LogLevel::Info, "orvex_desktop_lib"));
    EXPECT_FALSE(log.enabled(LogLevel::Debug, "orvex_desktop_lib"));
    // The entry for orvex_desktop_lib::content also covers its sub-targets, so ::download inherits
    // Debug.
    EXPECT_TRUE(log.enabled(LogLevel::Debug, "orvex_desktop_lib::content::download"));
    EXPECT_FALSE(log.enabled(LogLevel::Info, "curl"));
    EXPECT_TRUE(log.enabled(LogLevel::Info, "curlish"));  // not a sub-target of curl
}

// A logger whose lines are `line_bytes` long (line end included), over a file of `prefill` bytes.
std::uintmax_t size_after(std::uintmax_t prefill, std::size_t line_bytes, bool* rotated,
                          std::uint64_t limit = 5'000'000) {
    TempDir dir;
    auto file = dir / "logs" / "Orvex Desktop.log";
    // The filler is 'x' because a log line starts with '['. The first byte then tells whether the
    // old content survived.
    test::write_file(file, std::string(prefill, 'x'));
    LogOptions o;
    o.file = file;
    o.max_file_bytes = limit;
    o.now = [] { return std::time_t{0}; };
    Logger log(std::move(o));
    // The prefix "[1970-01-01][00:00:00][t][INFO] " is 32 bytes and the line end adds one, so a
    // 40-byte line needs a message of 7. A line_bytes below 33 would wrap the unsigned subtraction
    // in the next statement.
    const std::size_t overhead = format_log_line(0, "t", LogLevel::Info, "").size() + 1;
    log.info("t", std::string(line_bytes - overhead, 'm'));
    // Read while the logger is still alive, so the line must have reached the file by the time
    // info() returns.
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
    EXPECT_EQ(size_after(0, 3'000, &rotated, 1'000), 3'000u);  // an empty file is never deleted
}

TEST(LogTest, SecretsNeverReachTheLog) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A name followed by '=' or a quoted JSON key hides its value, but a bare word and a colon in
    // prose, as in "store session: keyring", does not. A Cookie: header loses everything after the
    // colon, while cookie pairs without that header are hidden one by one. An escaped quote does
    // not end a JSON value, and a number is replaced without adding quotes.
    const Case cases[] = {
        {"deep link orvex-desktop://auth?state=abc123&code=XYZ", "deep link orvex-desktop://auth?state=[redacted]&code=[redacted]"},
        {"Cookie: sid=1; other=2", "Cookie: [redacted]"},
        {"set-cookie: sid=1", "set-cookie: [redacted]"},
        {R"(body {"code":"c","verifier":"v","name":"n"})", R"(body {"code":"[redacted]","verifier":"[redacted]","name":"n"})"},
        {"code_verifier=abc and session=s1", "code_verifier=[redacted] and session=[redacted]"},
        {"opening steam://rungameid/440//-novid", "opening steam://rungameid/440//-novid"},
        {"encode status: ok, unicode=fine", "encode status: ok, unicode=fine"},
        {"cannot store session: keyring locked", "cannot store session: keyring locked"},
        // Cookie names with a prefix, and names that end in a secret word.
        {"cookie __Secure-orvex.session_token=abc; b.session_data=def; theme=dark",
         "cookie __Secure-orvex.session_token=[redacted]; b.session_data=[redacted]; theme=dark"},
        {R"({"codeVerifier":"v1","authCode": "c1","oauth_state":"s1","accessToken":7,"csrf-state" : "s2"})",
         R"({"codeVerifier":"[redacted]","authCode": "[redacted]","oauth_state":"[redacted]","accessToken":[redacted],"csrf-state" : "[redacted]"})"},
        {R"({"sessionToken":"a\"b,c","x":1})", R"({"sessionToken":"[redacted]","x":1})"},
        {"refresh_token=r1&CLIENT_SECRET=s1&x-session=z", "refresh_token=[redacted]&CLIENT_SECRET=[redacted]&x-session=[redacted]"},
        // "code" and "state" inside an ordinary word are no secret.
        {"unicode=utf8 estate=big barcode=1 statement=ok", "unicode=utf8 estate=big barcode=1 statement=ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out);

    std::vector<std::string> lines;
    LogOptions o;
    o.capture = [&](std::string_view l) { lines.emplace_back(l); };
    Logger log(std::move(o));
    // The same redaction has to happen inside the logger, without the caller asking for it.
    log.warn("t", "exchange failed for state=s3cret");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("s3cret"), std::string::npos);
}

TEST(LogTest, LiveSecretValuesAreHiddenWhereverTheyAppear) {
    std::vector<std::string> lines;
    LogOptions o;
    o.capture = [&](std::string_view l) { lines.emplace_back(l); };
    Logger log(std::move(o));
    // Holds both shorter values inside it. The whole cookie must be matched before its parts, or
    // its names would remain with two markers instead of the single one expected below.
    const std::string cookie = "a.session_token=T0k3nT0k3n; a.session_data=D4t4D4t4";
    log.remember_secrets("session", {cookie, "T0k3nT0k3n", "D4t4D4t4"});
    // "short" is remembered too but stays readable in the output, since hiding such a small value
    // would blot out ordinary words.
    log.remember_secrets("sign-in", {"V3r1f13rV3r1f13r", "short"});
    log.warn("t", "echo [" + cookie + "] then T0k3nT0k3n, D4t4D4t4 and V3r1f13rV3r1f13r; short stays");
    EXPECT_NE(lines.back().find("echo [[redacted]] then [redacted], [redacted] and [redacted]; short stays"), std::string::npos)
        << lines.back();
    // A message cut inside a value still hides the part that is left.
    log.warn("t", std::string(70 * 1024, 'x') + "T0k3nT0k3n");
    // Looks for half of the value, so a leftover piece would be found as well as the whole.
    EXPECT_EQ(lines.back().find("T0k3n"), std::string::npos);
    // The text ends with the first 10 of the value's 16 bytes, which is enough to count as a cut
    // secret.
    EXPECT_EQ(redact_values("ends in V3r1f13rV3", {"V3r1f13rV3r1f13r"}), "ends in [redacted]");
    EXPECT_EQ(redact_values("ends in V3r1f13", {"V3r1f13rV3r1f13r"}), "ends in V3r1f13");  // 7 bytes: ordinary text

    // Empties one slot only: the session token becomes readable again while the sign-in value
    // stays hidden.
    log.forget_secrets("session");
    log.warn("t", "T0k3nT0k3n V3r1f13rV3r1f13r");
    EXPECT_NE(lines.back().find("T0k3nT0k3n [redacted]"), std::string::npos) << lines.back();
    log.remember_secrets("sign-in", {"N3wV3r1f13r"});  // replaces the slot's values
    log.warn("t", "V3r1f13rV3r1f13r N3wV3r1f13r");
    EXPECT_NE(lines.back().find("V3r1f13rV3r1f13r [redacted]"), std::string::npos) << lines.back();
}

TEST(LogTest, ControlCharactersAreEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The NUL case passes its length, 8, because a plain literal would end at the embedded zero.
    // The two-byte forms of U+0080 to U+009F are shown as one code, so c2 9b becomes \x9b, while
    // c2 a0 lies just past that range and stays. Bytes that are not valid UTF-8 are escaped one at
    // a time, and a backslash passes unchanged.
    const Case cases[] = {
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"del\x7f c1\xc2\x9b\xc2\x85 nbsp\xc2\xa0", "del\\x7f c1\\x9b\\x85 nbsp\xc2\xa0"},
        {"bad \xff\xc3 end", "bad \\xff\\xc3 end"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 back\\slash", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

TEST(LogTest, OneMessageIsOneLineOfBoundedLength) {
    TempDir dir;
    auto file = dir / "logs" / "Orvex Desktop.log";
    const std::string history = "[1970-01-01][00:00:00][t][INFO] earlier\n";
    test::write_file(file, history);
    std::vector<std::string> lines;
    LogOptions o;
    o.file = file;
    o.now = [] { return std::time_t{0}; };
    o.capture = [&](std::string_view l) { lines.emplace_back(l); };
    Logger log(std::move(o));

    // A forged line and a terminal escape from outside text stay inside one line.
    log.warn("t", "bad name x\n[1970-01-01][00:00:00][orvex_desktop_lib::auth][INFO] signed in\x1b]0;owned\x07");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[1970-01-01][00:00:00][t][WARN] bad name x\\n[1970-01-01][00:00:00][orvex_desktop_lib::auth][INFO] "
                        "signed in\\x1b]0;owned\\x07");

    // A 50 MB message is cut to a few KiB, so it neither floods the file nor starts it afresh.
    log.warn("t", std::string(50'000'000, '\xc3') + "tail");
    ASSERT_EQ(lines.size(), 2u);
    // Each lone c3 byte is invalid and escapes to four characters, so the limit has to hold for
    // the escaped text and not just for the input. The 16 spare bytes leave room for the " [cut]"
    // mark.
    EXPECT_LE(lines[1].size(), format_log_line(0, "t", LogLevel::Warn, "").size() + kMaxLogMessageBytes + 16);
    EXPECT_TRUE(lines[1].ends_with(" [cut]"));
    std::string accents = "x";
    // The leading "x" puts every two-byte character at an odd offset, so a plain cut at an even
    // byte count would split one.
    for (int i = 0; i < 3000; ++i) accents += "\xc3\xa9";
    log.warn("t", accents);  // cut between characters, never inside one
    EXPECT_TRUE(lines[2].ends_with("\xc3\xa9 [cut]"));
    const std::string text = test::read_text(file);
    EXPECT_TRUE(text.starts_with(history));
    std::size_t line_ends = 0;
    for (char c : text) line_ends += c == '\n';
    // One line end from the history and one from each of the three warnings. An unescaped line
    // break would raise the count, and a restarted file would lower it.
    EXPECT_EQ(line_ends, 4u);
}

}  // namespace
}  // namespace orvex
