#pragma once
// The program's one error type. Every fallible function returns it and every
// command failure reaches the page as its JSON form {"code", "message"}.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

namespace orvex {

using ordered_json = nlohmann::ordered_json;

// A system I/O failure: the errno value (0 when the failure has none) and its text.
struct SystemError {
    int code = 0;
    std::string text;

    static SystemError from_errno(int err);
    static SystemError from(const std::error_code& ec);
    static SystemError with_text(std::string text) { return {0, std::move(text)}; }
};

// Where an HTTP exchange failed. Callers that retry decide on this, never on the text.
enum class HttpFailure : std::uint8_t {
    Other,     // the client itself could not be set up (the library, an extra CA file)
    Build,     // the request could not be made (an unusable URL); nothing was sent
    Connect,   // the name did not resolve or the connection was refused
    Tls,       // the TLS handshake or the peer's certificate failed
    TimedOut,  // nothing arrived within the connect or read time-out
    Send,      // sending failed, or the connection closed before the reply's head
    Redirect,  // a redirect the client's policy refused
    Body,      // the body broke off or was longer than allowed
    Decode,    // the body was not what the caller expected
};

namespace err {
struct Io { SystemError source; };
// `curl_code` is libcurl's CURLcode when the library reported the failure, else 0.
struct Http { std::string text; HttpFailure kind = HttpFailure::Other; int curl_code = 0; };
struct Json { std::string text; };
struct Api { std::uint16_t status; std::string code; std::string message; };
struct SteamNotFound {};
struct Tf2NotFound {};
struct InvalidTf2Path { std::string text; };
struct UnsafePath { std::string text; };
struct Checksum { std::string path; };
struct DiskSpace { std::uint64_t needed; std::uint64_t available; };
struct Cancelled {};
struct Busy { std::string text; };
struct NotFound { std::string text; };
struct InUse { std::string path; SystemError source; };
struct Fs { std::string action; std::string path; SystemError source; };
struct AlreadyExists { std::string text; };
struct NotSignedIn {};
// `domain` and `code` are the GLib error's (D-Bus and the Secret Service) when one
// caused the failure; empty and 0 otherwise.
struct Keyring { std::string text; std::string domain{}; int code = 0; };
struct Zip { std::string text; };
struct Invalid { std::string text; };
struct Updater { std::string text; };
struct Shell { std::string text; };
struct Join { std::string text; };
}  // namespace err

class AppError {
public:
    using Variant = std::variant<err::Io, err::Http, err::Json, err::Api, err::SteamNotFound, err::Tf2NotFound,
                                 err::InvalidTf2Path, err::UnsafePath, err::Checksum, err::DiskSpace, err::Cancelled,
                                 err::Busy, err::NotFound, err::InUse, err::Fs, err::AlreadyExists, err::NotSignedIn,
                                 err::Keyring, err::Zip, err::Invalid, err::Updater, err::Shell, err::Join>;

    template <class V>
        requires std::is_constructible_v<Variant, V>
    AppError(V v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor): variants convert like the error kinds they are

    // The stable identifier the page tests ("IO", "BUSY", or the service's own code for Api).
    std::string code() const;
    // The text the player reads.
    std::string message() const;
    // {"code", "message"}, in that order and nothing else.
    ordered_json to_json() const;
    // Variant and field names, for logs.
    std::string debug() const;
    // The wrapped lower-level error's text, when the variant has one.
    std::optional<std::string> source_text() const;

    template <class V>
    const V* as() const { return std::get_if<V>(&value_); }
    template <class V>
    bool is() const { return std::holds_alternative<V>(value_); }
    const Variant& variant() const { return value_; }

private:
    Variant value_;
};

// The code of the shell-failure variant.
inline constexpr const char* kShellErrorCode = "SHELL";

AppError invalid_input(std::string_view text);
AppError io_error(const std::error_code& ec);
AppError io_error_text(std::string text);

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

}  // namespace orvex

// Propagates the error of an expected-valued expression, like a `?` operator.
#define ORVEX_TRY(expr)                                        \
    do {                                                       \
        auto&& orvex_try_result_ = (expr);                     \
        if (!orvex_try_result_) return ::orvex::fail(std::move(orvex_try_result_).error()); \
    } while (0)
