/*
 * Signs the player in through the browser. start_sign_in makes a random verifier and state, keeps
 * them as the pending sign-in in app.state and opens the sign-in page; the browser comes back with
 * an orvex-desktop link, which handle_deep_links matches to the pending sign-in by its state. A
 * match uses the pending sign-in up and spawns exchange_sign_in_code, which trades code and
 * verifier for a cookie, stores the session, puts it in memory and tells the page. Links that
 * match nothing or come too late are only logged.
 */
#include "account/sign_in.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "account/session.hpp"
#include "account/startup.hpp"
#include "app/app.hpp"
#include "app/requests.hpp"
#include "core/site_origin.hpp"
#include "core/text.hpp"
#include "platform/opener.hpp"
#include "platform/random.hpp"
#include "service/error_replies.hpp"
#include "service/session_record.hpp"
#include "service/url.hpp"

namespace orvex {
namespace {

// Ten minutes from start_sign_in to the returning link, measured on steady_clock so that setting
// the system time does not stretch or cut them.
constexpr std::chrono::seconds kSignInWindow{600};
// The log's slot for the pending sign-in's verifier and state.
constexpr std::string_view kSignInSecrets = "sign-in";

const std::string& auth_target() {
    static const std::string target = log_target("auth");
    return target;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True for an empty string too, so the callers check the length first.
bool all_alnum(std::string_view s) {
    for (char c : s)
        if (!is_ascii_alnum(c)) return false;
    return true;
}

// Two digits a byte, high half first: 0x0F becomes "0f", and the 16 state bytes become 32
// characters.
std::string hex_lower(std::span<const unsigned char> bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

// The scheme of a link, for logs: never the rest, which may carry the code.
std::string scheme_for_log(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return "(none)";
    std::string_view scheme = url.substr(0, colon);
    for (char c : scheme)
        if (!(is_ascii_alnum(c) || c == '+' || c == '-' || c == '.')) return "(none)";
    return std::string(scheme);
}

// Compares every byte whatever the first difference, so timing tells nothing about the state.
bool same_state(const std::string& expected, const std::string& given) {
    // CRYPTO_memcmp reads the same number of bytes from both strings, so unequal lengths have to
    // be turned away first.
    if (expected.size() != given.size()) return false;
    return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

// Accepts visible ASCII without spaces, quotes, commas and semicolons, since the harvested values
// are later joined with "; " into one cookie string.
bool is_cookie_value(std::string_view v) {
    if (v.empty()) return false;
    for (unsigned char c : v)
        if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';') return false;
    return true;
}

std::string_view trim_white(std::string_view s) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && white(s.front())) s.remove_prefix(1);
    while (!s.empty() && white(s.back())) s.remove_suffix(1);
    return s;
}

// The log's slot for the secrets of one exchange in flight (its state keeps two apart).
std::string exchange_secrets_slot(const PendingSignIn& pending) { return "sign-in-exchange:" + pending.state; }

struct ExchangeResult {
    std::string cookie;
};

Result<ExchangeResult> exchange(App& app, const PendingSignIn& pending, const std::string& code) {
    ordered_json body = ordered_json::object();
    body["code"] = code;
    body["codeVerifier"] = pending.verifier;
    // Uses the origin saved at the start, so the code goes to the site where the sign-in began
    // even when the site setting has changed since.
    auto checked = send_json_post(app, new_request("POST", pending.origin + "/api/auth/steam/desktop/exchange"), body);
    if (!checked) return fail(checked.error());
    auto cookie = harvest_session_cookie(checked->header_values("set-cookie"));
    if (!cookie) return fail(cookie.error());
    return ExchangeResult{std::move(*cookie)};
}

}  // namespace

// Takes three bytes at a time as four groups of six bits; one byte left over gives two characters,
// and two give three. The single byte 0x66 becomes the indexes 25 and 32, "Zg", and 32 bytes make
// 43 characters.
std::string base64url_no_padding(std::span<const unsigned char> bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    if (bytes.size() - i == 1) {
        std::uint32_t n = bytes[i] << 16;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
    } else if (bytes.size() - i == 2) {
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
    }
    return out;
}

std::string pkce_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    // The hash covers the verifier's text, not the random bytes behind it, because the text is
    // what exchange sends and what the service has to hash for the comparison.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url_no_padding(digest);
}

std::string sign_in_page_url(std::string_view site_setting, std::string_view state, std::string_view challenge) {
    // The callback address has a query of its own, so it is encoded whole; otherwise its "?" and
    // "=" would mix with the outer query.
    return fmt::format("{}?callbackURL={}&codeChallenge={}&codeChallengeMethod=S256",
                       api_url(site_setting, "/auth/steam/sign-in"),
                       form_urlencode(fmt::format("orvex-desktop://auth?state={}", state)), form_urlencode(challenge));
}

Status start_sign_in(App& app) {
    const std::string setting = read_settings(*app.state).siteUrl;
    const std::string origin = site_url(setting);

    std::array<unsigned char, 32> verifier_bytes{};
    if (auto ok = app.platform.random->fill(verifier_bytes); !ok)
        return fail(invalid_input(fmt::format("no secure randomness: {}", ok.error())));
    std::array<unsigned char, 16> state_bytes{};
    if (auto ok = app.platform.random->fill(state_bytes); !ok)
        return fail(invalid_input(fmt::format("no secure randomness: {}", ok.error())));
    std::string verifier = base64url_no_padding(verifier_bytes);
    std::string state = hex_lower(state_bytes);

    std::string parse_error;
    // Turns away a site setting that gives no valid address before anything is saved or opened.
    if (!parse_url(api_url(setting, "/auth/steam/sign-in"), &parse_error)) return fail(invalid_input(parse_error));
    std::string url = sign_in_page_url(setting, state, pkce_challenge(verifier));

    {
        std::lock_guard l(app.state->pending_sign_in.mutex);
        // Under the slot's lock, so the log's copy is always the pending one's.
        app.log.remember_secrets(kSignInSecrets, {verifier, state});
        // Replaces an earlier unfinished attempt, whose link then no longer matches. The moves
        // have to follow the log call, which needs the same strings, and the save has to precede
        // opening the browser, so that a quick return finds it.
        app.state->pending_sign_in.value =
            PendingSignIn{std::move(state), std::move(verifier), origin, std::chrono::steady_clock::now()};
    }
    if (auto opened = app.platform.opener->open_url(url); !opened) return fail(open_failure_reply(opened.error()));
    return {};
}

// Gives nothing for a link that is no sign-in answer or has no usable state. Otherwise the result
// holds either a code or an error, never both and never neither; handle_deep_links relies on that
// when it takes the code.
std::optional<SignInLink> parse_sign_in_link(std::string_view url) {
    auto parts = parse_url(url);
    if (!parts || parts->scheme != "orvex-desktop" || parts->host != "auth") return std::nullopt;
    std::optional<std::string> code, state, error;
    std::string_view query = parts->query;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        // Without "=", eq is npos, so the whole piece is the key and the value is empty. A key
        // given twice keeps its last value.
        std::string key = form_urldecode(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_urldecode(piece.substr(eq + 1));
        if (key == "code") code = std::move(value);
        else if (key == "state") state = std::move(value);
        else if (key == "error") error = std::move(value);
    }
    if (!state || state->size() < 32 || state->size() > 64 || !all_alnum(*state)) return std::nullopt;

    SignInLink link{std::move(*state), std::nullopt, std::nullopt};
    if (error) {
        // The text goes to the log and to the page, so only short plain words pass:
        // "Access_Denied" becomes "access_denied", and "no access" becomes "unknown". An error
        // outranks a code in the same link.
        bool well_formed = !error->empty() && error->size() <= 64;
        for (char c : *error) well_formed = well_formed && (is_ascii_alnum(c) || c == '_');
        link.error = well_formed ? ascii_lower(*error) : "unknown";
    } else if (code && code->size() >= 32 && code->size() <= 128 && all_alnum(*code)) {
        link.code = std::move(*code);
    } else {
        link.error = "missing_code";
    }
    return link;
}

void handle_deep_links(App& app, const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        auto link = parse_sign_in_link(url);
        if (!link) {
            app.log.debug(auth_target(), fmt::format("ignoring deep link {}", scheme_for_log(url)));
            continue;
        }
        std::optional<PendingSignIn> taken;
        bool expired = false;
        {
            std::lock_guard l(app.state->pending_sign_in.mutex);
            auto& pending = app.state->pending_sign_in.value;
            // Only a matching state takes the pending sign-in; any other link leaves it waiting
            // for the right one.
            if (pending && same_state(pending->state, link->state)) {
                taken = std::move(pending);
                // Moving from an optional leaves it holding a moved-from value, so the reset is
                // what makes a link work just once.
                pending.reset();
                app.log.forget_secrets(kSignInSecrets);
                expired = std::chrono::steady_clock::now() - taken->started > kSignInWindow;
            }
        }
        if (!taken || expired) {
            app.log.warn(auth_target(), "ignoring a sign-in link this app did not start (or that expired)");
            continue;
        }
        // Looked at only after the state matched, so a stray link cannot show the player an error.
        if (link->error) {
            app.log.warn(auth_target(), fmt::format("sign-in failed: {}", *link->error));
            emit_auth_error(app, *link->error);
            continue;
        }
        // Hidden until the exchange is over: the service may echo what it was sent.
        app.log.remember_secrets(exchange_secrets_slot(*taken), {taken->verifier, taken->state, *link->code});
        // The exchange waits on the network and the keyring, so it runs as a task and the loop
        // goes on. The lambda is mutable because it moves its captures on.
        app.tasks.spawn([&app, pending = std::move(*taken), code = std::move(*link->code)]() mutable {
            exchange_sign_in_code(app, std::move(pending), std::move(code));
        });
    }
}

// Picks the session cookies out of the Set-Cookie values and joins them as a Cookie header wants
// them: "a.session_token=x; Path=/" and "a.session_data=y; Path=/" give "a.session_token=x;
// a.session_data=y".
Result<std::string> harvest_session_cookie(const std::vector<std::string>& set_cookie_values) {
    std::string joined;
    for (const auto& v : set_cookie_values) {
        if (!is_visible_ascii(v)) continue;
        if (!joined.empty()) joined += ", ";
        joined += v;
    }
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= joined.size()) {
        // Commas split as well as semicolons, because the values were joined with commas above.
        // The comma inside an Expires date also makes scraps, but their names do not end like a
        // session cookie's.
        std::size_t end = joined.find_first_of(";,", start);
        std::string_view piece = trim_white(std::string_view(joined).substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? joined.size() + 1 : end + 1;
        auto eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = trim_white(piece.substr(0, eq));
        std::string_view value = trim_white(piece.substr(eq + 1));
        if (!(name.ends_with(".session_token") || name.ends_with(".session_data")) || !is_cookie_value(value)) continue;
        // The "=" belongs to the comparison, so a name cannot match a longer one that begins with
        // it. The first cookie of a name is kept and later ones are dropped.
        std::string prefix = std::string(name) + "=";
        bool seen = false;
        for (const auto& k : kept) seen = seen || k.starts_with(prefix);
        if (seen) continue;
        kept.push_back(prefix + std::string(value));
    }
    // Session data alone is not enough: without a token cookie the sign-in fails.
    bool has_token = false;
    for (const auto& k : kept) has_token = has_token || k.find(".session_token=") != std::string::npos;
    if (!has_token) return fail(invalid_input("sign-in returned no session"));
    std::string cookie;
    for (const auto& k : kept) cookie += (cookie.empty() ? "" : "; ") + k;
    return cookie;
}

void exchange_sign_in_code(App& app, PendingSignIn pending, std::string code) {
    auto exchanged = exchange(app, pending, code);
    if (!exchanged) {
        // Logged while the secrets are still in their slot, so a code or verifier echoed by the
        // service stays hidden in this line.
        app.log.warn(auth_target(), fmt::format("sign-in exchange failed: {}", message_for_log(exchanged.error())));
        app.log.forget_secrets(exchange_secrets_slot(pending));
        emit_auth_error(app, "exchange_failed");
        return;
    }
    app.log.forget_secrets(exchange_secrets_slot(pending));
    Session fresh{pending.origin, std::move(exchanged->cookie)};

    // The new session is stored before the old one is revoked: when the store
    // fails, the player keeps a session that still works.
    if (auto stored = store_session(app, session_to_json(fresh)); !stored) {
        app.log.error(auth_target(), fmt::format("cannot store session: {}", message_for_log(stored.error())));
        emit_auth_error(app, "keyring");
        app.platform.shell->focus_main_window();
        return;
    }
    // Copied before the next statement overwrites it, and only when it is bound to the current
    // site. A session equal to the new one is left alone below, since revoking it would end the
    // sign-in just made.
    std::optional<Session> previous;
    if (has_session_for_site(app)) previous = *app.state->session.read();
    *app.state->session.write() = fresh;
    note_session_secrets(app, fresh);
    // Revoked only once the new session is in place, so a request that meets the
    // revoked cookie finds a different session current and signs nobody out.
    if (previous && *previous != fresh) {
        if (auto revoked = post_json_with_session(app, "/auth/sign-out", ordered_json::object(), *previous); !revoked)
            app.log.debug(auth_target(),
                          fmt::format("could not revoke the previous session: {}", message_for_log(revoked.error())));
    }
    app.log.info(auth_target(), "signed in");
    emit_auth_changed(app, true);
    app.platform.shell->focus_main_window();
}

void emit_auth_error(App& app, std::string_view code) { app.events.emit("auth://error", std::string(code)); }

}  // namespace orvex
