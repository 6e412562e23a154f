#include <gtest/gtest.h>

#include <algorithm>

#include "game/launcher.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;

// Flattens success and failure into one string, so a table can hold both outcomes in the same
// column.
std::string error_message(const Status& s) { return s ? "(ok)" : s.error().message(); }

TEST(LaunchOptionsTest, LengthIsCountedInBytesAndControlCharactersAreRefused) {
    const std::string too_long = "invalid input: launch options are too long";
    const std::string control = "invalid input: launch options contain control characters";
    std::string e_acute_256;
    // Each é takes two bytes, so 256 of them fill the 512-byte limit exactly and one more makes
    // 514, though that is only 257 characters.
    for (int i = 0; i < 256; ++i) e_acute_256 += "\xC3\xA9";
    const std::pair<std::string, std::string> cases[] = {
        {"", "(ok)"},
        {std::string(512, 'a'), "(ok)"},
        {std::string(513, 'a'), too_long},
        {e_acute_256, "(ok)"},
        {e_acute_256 + "\xC3\xA9", too_long},
        {"-novid\t-windowed", control},
        {"-novid\n", control},
        {"a\x7F", control},
        {"a\xC2\x85", control},   // U+0085
        {"a\xC2\x9F", control},   // U+009F
        {"a\xC2\xA0" "b", "(ok)"},  // U+00A0 is printable
    };
    for (const auto& [options, expected] : cases) EXPECT_EQ(error_message(validate_launch_options(options)), expected) << options;
    // Tabs are control characters as well, so this input breaks both rules and shows which is
    // reported.
    EXPECT_EQ(validate_launch_options(std::string(600, '\t')).error().message(), too_long);  // length first
    EXPECT_EQ(validate_launch_options("\n").error().code(), "INVALID");
}

// Trimming also removes U+00A0 at the ends, and options that trim to nothing add no "//" part.
// Inner spaces are kept one for one, so two spaces become %20%20. Of the punctuation tried here, *
// - . _ stay as they are, while ~ is encoded as %7E.
TEST(LaunchOptionsTest, UrlCarriesTheTrimmedPercentEncodedOptions) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "steam://rungameid/440"},
        {"   \xC2\xA0 ", "steam://rungameid/440"},
        {"-novid -windowed", "steam://rungameid/440//-novid%20-windowed"},
        {"+exec autoexec", "steam://rungameid/440//%2Bexec%20autoexec"},
        {"  -novid  -w  ", "steam://rungameid/440//-novid%20%20-w"},
        {"a\xC2\xA0" "b", "steam://rungameid/440//a%C2%A0b"},
        {"*-._/\"%~", "steam://rungameid/440//*-._%2F%22%25%7E"},
        {"+x=1&y", "steam://rungameid/440//%2Bx%3D1%26y"},
    };
    for (const auto& [options, url] : cases) EXPECT_EQ(launch_url(options), url) << options;
}

// The text after the last colon is the port and must be a number from 1 to 65535; a leading plus
// or zeros are accepted and kept as typed. That is why "[2001:db8::1]" fails, its last part being
// "1]", and "2001:db8::ffff" fails on "ffff". Without a colon the whole text is the host, which
// may have up to 253 characters.
TEST(ServerAddressTest, AcceptsHostAndOptionalPortOnly) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"play.orvex.tf:27015", "play.orvex.tf:27015"},
        {"192.0.2.10:27015", "192.0.2.10:27015"},
        {"play.orvex.tf", "play.orvex.tf"},
        {"[2001:db8::1]:27015", "[2001:db8::1]:27015"},
        {"  192.0.2.10:27015\t", "192.0.2.10:27015"},
        {"host:+27015", "host:+27015"},
        {"host:00080", "host:00080"},
        {"host:65535", "host:65535"},
        {"2001:db8::27015", "2001:db8::27015"},  // the last group is taken as the port
        {std::string(253, 'a'), std::string(253, 'a')},
        {"host:0", std::nullopt},
        {"host:", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:-1", std::nullopt},
        {"host:+", std::nullopt},
        {"host:99999999999999999999", std::nullopt},
        {":27015", std::nullopt},
        {"", std::nullopt},
        {"bad_host:27015", std::nullopt},
        {"bad host:27015", std::nullopt},
        {"[2001:db8::1]", std::nullopt},
        {"2001:db8::ffff", std::nullopt},
        {std::string(254, 'a'), std::nullopt},
        {"h\xC3\xA9:1", std::nullopt},
        {"host;rm:1", std::nullopt},
    };
    for (const auto& [address, accepted] : cases) {
        auto r = validate_server_address(address);
        if (accepted) {
            // With value_or, an unexpected refusal shows as a mismatch naming the address instead
            // of reading a value that is not there.
            EXPECT_EQ(r.value_or("(refused)"), *accepted) << address;
        } else {
            // This must stop the test: error() may only be read when the result holds no value.
            ASSERT_FALSE(r) << address;
            EXPECT_EQ(r.error().code(), "INVALID");
        }
    }
    // The message quotes the address after trimming.
    EXPECT_EQ(validate_server_address("  bad_host:1 ").error().message(), "invalid input: invalid server address bad_host:1");
}

// Each test gets its own core, so settings, opened URLs and log lines do not carry over.
class LaunchCommandsTest : public ::testing::Test {
protected:
    // Writes straight into the state, skipping the update command, so a test can plant options
    // that break the rules.
    void set_launch_options(std::string options) { core_.app().state->settings.write()->launchOptions = std::move(options); }
    // Matches part of a line, so whatever precedes the module tag does not matter.
    bool logged(const std::string& text) const {
        auto lines = core_.log_lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("[orvex_desktop_lib::launcher][INFO] " + text) != std::string::npos;
        });
    }
    test::TestCore core_;
};

TEST_F(LaunchCommandsTest, LaunchOpensTheUrlBuiltFromTheSettings) {
    // The outer spaces are trimmed on launch, so both the opened URL and the logged one lack them.
    set_launch_options(" -novid -windowed ");
    auto r = core_.call("launch_tf2");
    EXPECT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(r.payload, "null");
    EXPECT_EQ(core_.opener().opened(), std::vector<std::string>{"steam://rungameid/440//-novid%20-windowed"});
    EXPECT_TRUE(logged("opening steam://rungameid/440//-novid%20-windowed"));
}

TEST_F(LaunchCommandsTest, HandEditedOptionsThatBreakTheRulesOpenNothing) {
    // The line break is already in the settings, so the launch itself has to validate again before
    // opening.
    set_launch_options("-novid\n+quit");
    auto r = core_.call("launch_tf2");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, R"({"code":"INVALID","message":"invalid input: launch options contain control characters"})");
    EXPECT_TRUE(core_.opener().opened().empty());
}

TEST_F(LaunchCommandsTest, ConnectHandsOverTheTrimmedAddress) {
    // Only the outer spaces go; the plus before the port reaches the URL unencoded, unlike one in
    // launch options.
    auto r = core_.call("connect_server", {{"address", " play.orvex.tf:+27015 "}});
    EXPECT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(core_.opener().opened(), std::vector<std::string>{"steam://connect/play.orvex.tf:+27015"});

    r = core_.call("connect_server", {{"address", "evil host:1"}});
    EXPECT_EQ(r.payload, R"({"code":"INVALID","message":"invalid input: invalid server address evil host:1"})");
    r = core_.call("connect_server", json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(json::parse(r.payload).is_string());  // the dispatcher's own rejection, no body run
    // Still the one URL from the first call: neither refusal reached the opener.
    EXPECT_EQ(core_.opener().opened().size(), 1u);
}

// The log line is written before the URL is handed over, so it appears even when the handler
// fails. The handler's text becomes the message of an INVALID error.
TEST_F(LaunchCommandsTest, HandlerFailureIsInvalidAfterTheLineIsLogged) {
    // The failure stays set, so it applies to both commands below.
    core_.opener().failure = "no application is registered for steam://";
    auto r = core_.call("connect_server", {{"address", "192.0.2.1:27015"}});
    EXPECT_EQ(r.payload, R"({"code":"INVALID","message":"invalid input: no application is registered for steam://"})");
    EXPECT_TRUE(logged("opening steam://connect/192.0.2.1:27015"));

    r = core_.call("launch_tf2");
    EXPECT_EQ(r.payload, R"({"code":"INVALID","message":"invalid input: no application is registered for steam://"})");
}

}  // namespace
}  // namespace orvex
