#pragma once
// The single place where a reply's status is judged: a success passes on with
// its body unread, anything else becomes the service's own error (Api).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "service/http_client.hpp"

namespace orvex {

// Error bodies are small; a larger one is not read, so a faulty service cannot fill memory.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

// What a reply's status says, for every client of the service and the update endpoint.
enum class ReplyStatus {
    Success,      // 2xx
    NotModified,  // 304: the copy the request named is still current
    Failure,      // everything else, 1xx and 3xx left over after the redirect loop included
};
ReplyStatus judge_status(std::uint16_t status);

// 2xx and 304 return the reply; every other status consumes it and returns Api.
// A token cuts the read of the error body short (the status alone then speaks).
Result<HttpResponse> check_response(HttpResponse response, const CancelToken* cancel = nullptr);

// The Api error for a status and its (already decoded) body text.
AppError api_error_from_body(std::uint16_t status, std::string_view text);

// A service's message may echo the request it refuses, so the log gets no more
// than this many characters of an error's message.
inline constexpr std::size_t kMaxLoggedMessageChars = 300;
// The error's message as it goes into the log: cut, with "…" when it was longer.
std::string message_for_log(const AppError& error);
// The same for a message already taken out of its error.
std::string message_for_log(std::string_view message);

// The standard reason phrase, when the status has one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

}  // namespace orvex
