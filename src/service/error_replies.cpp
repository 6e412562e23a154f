/*
 * Judges a reply by its status and builds the service's error from a failed one. check_response
 * passes 2xx and 304 on unread; for the rest it reads a bounded body, decodes it by its
 * Content-Type and lets api_error_from_body look for a code and message. Each step that fails
 * falls back to a plainer source, ending at the status number, so a failed reply yields an Api
 * error whatever its body holds. message_for_log separately shortens such messages for the log.
 */
#include "service/error_replies.hpp"

#include <utility>

#include "core/text.hpp"
#include "service/charset.hpp"
#include "service/service_json.hpp"

namespace orvex {

std::optional<std::string_view> reason_phrase(std::uint16_t status) {
    static const std::pair<std::uint16_t, std::string_view> phrases[] = {
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases)
        if (code == status) return phrase;
    return std::nullopt;
}

AppError api_error_from_body(std::uint16_t status, std::string_view text) {
    if (auto doc = parse_service_json(text)) {
        // The nested form {"error": {"code", "message"}} wins over the flat one.
        ObjectReader body(*doc, doc->value, "");
        // Both strings must be read without error for the nested form to count; otherwise control
        // falls through to the flat form.
        if (const ordered_json* inner = body.required("error"); inner && body.ok()) {
            ObjectReader error = body.child(*inner, "error");
            std::string code = error.string("code");
            std::string message = error.string("message");
            if (error.ok()) return err::Api{status, std::move(code), std::move(message)};
        }
        // A fresh reader keeps the flat attempt apart from whatever the nested one recorded.
        ObjectReader flat(*doc, doc->value, "");
        std::string code = flat.string("code");
        // The message is optional here but the code is not: {"code":"X"} gives an error with an
        // empty message, {"message":"X"} falls through.
        std::string message = flat.string_or("message", "");
        if (flat.ok() && !code.empty()) return err::Api{status, std::move(code), std::move(message)};
    }
    // An HTML body with status 404 gives "HTTP_404" and "Not Found"; a status without a phrase,
    // such as 599, gives "HTTP_599" and "Request failed".
    return err::Api{status, "HTTP_" + std::to_string(status), std::string(reason_phrase(status).value_or("Request failed"))};
}

std::string message_for_log(const AppError& error) { return message_for_log(error.message()); }

std::string message_for_log(std::string_view message) {
    const std::string text = lossy_utf8(message);
    std::string cut = first_chars(text, kMaxLoggedMessageChars);
    // Both sizes are bytes of the same cleaned text, so they differ exactly when something was
    // cut. The ellipsis comes on top of the character limit.
    if (cut.size() < text.size()) cut += "\u2026";
    return cut;
}

ReplyStatus judge_status(std::uint16_t status) {
    if (status >= 200 && status <= 299) return ReplyStatus::Success;
    if (status == 304) return ReplyStatus::NotModified;
    return ReplyStatus::Failure;
}

Result<HttpResponse> check_response(HttpResponse response, const CancelToken* cancel) {
    const std::uint16_t status = response.status();
    if (judge_status(status) != ReplyStatus::Failure) return response;
    // An unreadable or oversized body counts as empty: the status alone then speaks.
    auto bytes = response.read_all(kMaxErrorBodyBytes, cancel);
    std::string text = bytes ? decode_body(*bytes, response.header("content-type")) : std::string();
    // `response` is destroyed on return, which ends its transfer even when the body was not read
    // to its end.
    return fail(api_error_from_body(status, text));
}

}  // namespace orvex
