#include "game/launcher.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "core/text.hpp"
#include "platform/opener.hpp"

namespace orvex {

namespace {

constexpr std::size_t kMaxLaunchOptionsBytes = 512;
constexpr std::size_t kMaxHostBytes = 253;
constexpr const char* kLaunchUrl = "steam://rungameid/440";

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
// Checked on bytes so that text which is not valid UTF-8 cannot slip past.
bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < s.size()) {
            auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned 16-bit decimal with an optional "+", leading zeros allowed, not 0.
bool valid_port(std::string_view port) {
    if (port.starts_with('+')) port.remove_prefix(1);
    if (port.empty()) return false;
    unsigned value = 0;
    for (char c : port) {
        if (!is_ascii_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535) return false;
    }
    return value != 0;
}

bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostBytes) return false;
    for (char c : host) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !is_ascii_digit(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
    }
    return true;
}

}  // namespace

Status validate_launch_options(std::string_view options) {
    if (options.size() > kMaxLaunchOptionsBytes) return fail(invalid_input("launch options are too long"));
    if (has_control_character(options)) return fail(invalid_input("launch options contain control characters"));
    return {};
}

std::string encode_launch_options(std::string_view options) {
    // Settings text is valid UTF-8; anything else is repaired before trimming reads it.
    const std::string text = is_valid_utf8(options) ? std::string(options) : lossy_utf8(options);
    std::string out;
    for (char ch : trim_unicode(text)) {
        auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) out += ch;
        else if (c == ' ') out += "%20";
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string launch_url(std::string_view options) {
    std::string encoded = encode_launch_options(options);
    if (encoded.empty()) return kLaunchUrl;
    return fmt::format("{}//{}", kLaunchUrl, encoded);
}

Result<std::string> validate_server_address(std::string_view address) {
    const std::string trimmed(trim_unicode(is_valid_utf8(address) ? std::string(address) : lossy_utf8(address)));
    std::string_view host = trimmed;
    if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!valid_port(host.substr(colon + 1))) return fail(invalid_input("invalid server address " + trimmed));
        host = host.substr(0, colon);
    }
    if (!valid_host(host)) return fail(invalid_input("invalid server address " + trimmed));
    return trimmed;
}

Status open_steam_url(App& app, const std::string& url) {
    // Logged before the hand-over, so a failing handler still leaves a trace.
    app.log.info(log_target("launcher"), "opening " + url);
    auto opened = app.platform.opener->open_url(url);
    if (!opened) return fail(open_failure_reply(opened.error()));
    return {};
}

Status launch_game(App& app) {
    const std::string options = app.state->settings.read()->launchOptions;
    // A settings file edited by hand may hold text the settings command would refuse.
    ORVEX_TRY(validate_launch_options(options));
    return open_steam_url(app, launch_url(options));
}

Status connect_to_server(App& app, std::string_view address) {
    auto checked = validate_server_address(address);
    if (!checked) return fail(checked.error());
    return open_steam_url(app, "steam://connect/" + *checked);
}

}  // namespace orvex
