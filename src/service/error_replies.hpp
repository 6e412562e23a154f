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

// 2xx and 304 return the reply; every other status consumes it and returns Api.
Result<HttpResponse> check_response(HttpResponse response);

// The Api error for a status and its (already decoded) body text.
AppError api_error_from_body(std::uint16_t status, std::string_view text);

// The standard reason phrase, when the status has one.
std::optional<std::string_view> reason_phrase(std::uint16_t status);

}  // namespace orvex
