/*
 * Turns system failures into error values and renders an AppError in its several text forms. An
 * AppError holds one err alternative in value_, and each rendering visits it with a set of
 * lambdas, one per alternative. code() and message() together make the JSON object sent in
 * replies, source_text() gives the underlying cause alone, and debug() shows the alternative with
 * its fields. A new alternative does not compile until code(), message() and debug() handle it,
 * but source_text() has a catch-all and would silently return nothing.
 */
#include "core/error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace orvex {

namespace {
// Joins several lambdas into one callable for std::visit. The using line brings every base's
// operator() into one overload set; without it the call would be ambiguous between the bases.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// Wraps the text in double quotes and puts a backslash before quotes and backslashes, so a"b
// becomes "a\"b". Other characters, line breaks included, pass through unchanged.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string debug_system(const SystemError& e) {
    // Doubled braces are fmt's escape for literal ones. Code 2 gives Os { code: 2, message: "No
    // such file or directory" }.
    return fmt::format("Os {{ code: {}, message: {} }}", e.code, quote(e.text));
}
}  // namespace

// Takes the number as an argument instead of reading errno, so the caller must save errno before
// another call can overwrite it.
SystemError SystemError::from_errno(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // The text is copied into the result here, before buf goes out of scope.
    return {err, text};
}

SystemError SystemError::from(const std::error_code& ec) {
    // On Linux both categories number their errors as errno does, so the same failure gets the
    // same text whichever category reported it. Codes of other categories have their own numbering
    // and would get an unrelated errno text, so they keep their own message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return from_errno(ec.value());
    return {ec.value(), ec.message()};
}

// These helpers build an err alternative and rely on its implicit conversion to AppError.
AppError invalid_input(std::string_view text) { return err::Invalid{std::string(text)}; }
AppError io_error(const std::error_code& ec) { return err::Io{SystemError::from(ec)}; }
AppError io_error_text(std::string text) { return err::Io{SystemError::with_text(std::move(text))}; }

// The stable identifier of the error, separate from its wording. Io and Fs both give "IO", so the
// code alone does not tell them apart, and Api passes on the code it carries. The lambdas name
// their return type because std::visit needs one common type, and a bare literal would give const
// char*.
std::string AppError::code() const {
    return std::visit(
        Overloaded{
            [](const err::Io&) -> std::string { return "IO"; },
            [](const err::Http&) -> std::string { return "NETWORK"; },
            [](const err::Json&) -> std::string { return "JSON"; },
            [](const err::Api& e) -> std::string { return e.code; },
            [](const err::SteamNotFound&) -> std::string { return "STEAM_NOT_FOUND"; },
            [](const err::Tf2NotFound&) -> std::string { return "TF2_NOT_FOUND"; },
            [](const err::InvalidTf2Path&) -> std::string { return "INVALID_TF2_PATH"; },
            [](const err::UnsafePath&) -> std::string { return "UNSAFE_PATH"; },
            [](const err::Checksum&) -> std::string { return "CHECKSUM"; },
            [](const err::DiskSpace&) -> std::string { return "DISK_SPACE"; },
            [](const err::Cancelled&) -> std::string { return "CANCELLED"; },
            [](const err::Busy&) -> std::string { return "BUSY"; },
            [](const err::NotFound&) -> std::string { return "NOT_FOUND"; },
            [](const err::InUse&) -> std::string { return "IN_USE"; },
            [](const err::Fs&) -> std::string { return "IO"; },
            [](const err::AlreadyExists&) -> std::string { return "ALREADY_EXISTS"; },
            [](const err::NotSignedIn&) -> std::string { return "NOT_SIGNED_IN"; },
            [](const err::Keyring&) -> std::string { return "KEYRING"; },
            [](const err::Zip&) -> std::string { return "ZIP"; },
            [](const err::Invalid&) -> std::string { return "INVALID"; },
            [](const err::Updater&) -> std::string { return "UPDATER"; },
            [](const err::Shell&) -> std::string { return kShellErrorCode; },
            [](const err::Join&) -> std::string { return "TASK"; },
        },
        value_);
}

// The sentence shown for the error. Api and Shell give their own text without a prefix; most
// others put a fixed phrase before the detail. Fixed texts are wrapped in std::string so that all
// the lambdas return the same type.
std::string AppError::message() const {
    return std::visit(
        Overloaded{
            [](const err::Io& e) { return "I/O error: " + e.source.text; },
            [](const err::Http& e) { return "network error: " + e.text; },
            [](const err::Json& e) { return "invalid JSON: " + e.text; },
            [](const err::Api& e) { return e.message; },
            [](const err::SteamNotFound&) { return std::string("Steam installation not found"); },
            [](const err::Tf2NotFound&) {
                return std::string("Team Fortress 2 installation not found \u2014 set the path in Settings");
            },
            [](const err::InvalidTf2Path& e) { return "not a TF2 installation: " + e.text; },
            [](const err::UnsafePath& e) { return "unsafe path rejected: " + e.text; },
            [](const err::Checksum& e) { return "checksum mismatch for " + e.path; },
            [](const err::DiskSpace& e) {
                // Both amounts are printed as plain byte counts: needed 100 and available 40 give
                // "not enough disk space: 100 bytes needed, 40 available".
                return fmt::format("not enough disk space: {} bytes needed, {} available", e.needed, e.available);
            },
            [](const err::Cancelled&) { return std::string("operation cancelled"); },
            [](const err::Busy& e) { return e.text + " is already in progress"; },
            [](const err::NotFound& e) { return "not found: " + e.text; },
            [](const err::InUse& e) {
                // The system's own text goes last in brackets, so the advice to close the game
                // does not hide the actual cause.
                return e.path + " is in use by another program \u2014 close TF2 and try again (" + e.source.text + ")";
            },
            [](const err::Fs& e) { return e.action + " " + e.path + ": " + e.source.text; },
            [](const err::AlreadyExists& e) { return "already exists: " + e.text; },
            [](const err::NotSignedIn&) { return std::string("not signed in"); },
            [](const err::Keyring& e) { return "secure storage error: " + e.text; },
            [](const err::Zip& e) { return "zip error: " + e.text; },
            [](const err::Invalid& e) { return "invalid input: " + e.text; },
            [](const err::Updater& e) { return "updater: " + e.text; },
            [](const err::Shell& e) { return e.text; },
            [](const err::Join& e) { return "background task failed: " + e.text; },
        },
        value_);
}

// Insertion order is kept, so "code" precedes "message" in the output. Nothing here checks the
// texts for UTF-8: a path with other bytes is stored as it is and only fails when the JSON is
// dumped, which finish_outcome handles.
ordered_json AppError::to_json() const {
    ordered_json j = ordered_json::object();
    j["code"] = code();
    j["message"] = message();
    return j;
}

// The cause without the phrase message() adds: an Io error whose message is "I/O error: Permission
// denied" gives "Permission denied". The generic last lambda takes the alternatives not named
// above it, since overload resolution prefers an exact non-template match. Updater, Invalid and
// Shell carry a text too, yet give nothing here.
std::optional<std::string> AppError::source_text() const {
    return std::visit(
        Overloaded{
            [](const err::Io& e) -> std::optional<std::string> { return e.source.text; },
            [](const err::Http& e) -> std::optional<std::string> { return e.text; },
            [](const err::Json& e) -> std::optional<std::string> { return e.text; },
            [](const err::Keyring& e) -> std::optional<std::string> { return e.text; },
            [](const err::Zip& e) -> std::optional<std::string> { return e.text; },
            [](const err::Join& e) -> std::optional<std::string> { return e.text; },
            [](const err::InUse& e) -> std::optional<std::string> { return e.source.text; },
            [](const err::Fs& e) -> std::optional<std::string> { return e.source.text; },
            [](const auto&) -> std::optional<std::string> { return std::nullopt; },
        },
        value_);
}

// The form that keeps the structure: alternatives without fields print as a bare name, those with
// one text as Name("text"), and those with named fields in braces. Texts go through quote(), so a
// quotation mark inside one cannot be taken for its end.
std::string AppError::debug() const {
    return std::visit(
        Overloaded{
            [](const err::Io& e) { return "Io(" + debug_system(e.source) + ")"; },
            [](const err::Http& e) { return "Http(" + quote(e.text) + ")"; },
            [](const err::Json& e) { return "Json(" + quote(e.text) + ")"; },
            [](const err::Api& e) {
                // The status appears only in this form; message() and code() leave it out.
                return fmt::format("Api {{ status: {}, code: {}, message: {} }}", e.status, quote(e.code),
                                   quote(e.message));
            },
            [](const err::SteamNotFound&) { return std::string("SteamNotFound"); },
            [](const err::Tf2NotFound&) { return std::string("Tf2NotFound"); },
            [](const err::InvalidTf2Path& e) { return "InvalidTf2Path(" + quote(e.text) + ")"; },
            [](const err::UnsafePath& e) { return "UnsafePath(" + quote(e.text) + ")"; },
            [](const err::Checksum& e) { return "Checksum { path: " + quote(e.path) + " }"; },
            [](const err::DiskSpace& e) {
                return fmt::format("DiskSpace {{ needed: {}, available: {} }}", e.needed, e.available);
            },
            [](const err::Cancelled&) { return std::string("Cancelled"); },
            [](const err::Busy& e) { return "Busy(" + quote(e.text) + ")"; },
            [](const err::NotFound& e) { return "NotFound(" + quote(e.text) + ")"; },
            [](const err::InUse& e) {
                return "InUse { path: " + quote(e.path) + ", source: " + debug_system(e.source) + " }";
            },
            [](const err::Fs& e) {
                // Nests the system error, as in Fs { action: "open", path: "/a", source: Os {
                // code: 13, message: "Permission denied" } }.
                return "Fs { action: " + quote(e.action) + ", path: " + quote(e.path) +
                       ", source: " + debug_system(e.source) + " }";
            },
            [](const err::AlreadyExists& e) { return "AlreadyExists(" + quote(e.text) + ")"; },
            [](const err::NotSignedIn&) { return std::string("NotSignedIn"); },
            [](const err::Keyring& e) { return "Keyring(" + quote(e.text) + ")"; },
            [](const err::Zip& e) { return "Zip(" + quote(e.text) + ")"; },
            [](const err::Invalid& e) { return "Invalid(" + quote(e.text) + ")"; },
            [](const err::Updater& e) { return "Updater(" + quote(e.text) + ")"; },
            [](const err::Shell& e) { return "Shell(" + quote(e.text) + ")"; },
            [](const err::Join& e) { return "Join(" + quote(e.text) + ")"; },
        },
        value_);
}

}  // namespace orvex
