#pragma once
// Requests to the service: the URL below the site origin, a fresh request id,
// the session cookie when the session belongs to that very origin, and the
// fixed origin header on POSTs. Replies pass through check_response.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "service/http_client.hpp"
#include "service/service_json.hpp"
#include "service/session_record.hpp"

namespace orvex {

class App;
class RandomSource;

// A JSON reply larger than this is refused rather than held in memory.
inline constexpr std::size_t kMaxJsonReplyBytes = 16 * 1024 * 1024;

// "desktop-" and 16 lower-case hex digits from 8 random bytes (the clock's
// nanoseconds when the generator fails).
std::string new_request_id(RandomSource& random);

// No byte below 0x20 other than tab, and no 0x7F.
bool is_valid_header_value(std::string_view value);

HttpRequest new_request(std::string method, std::string url);

// Adds "x-request-id" and, when the current session is bound to `site_origin`
// and its cookie is a valid header value, "cookie". Returns the session bound
// to the site at that moment, so a caller can tell later whether it is still current.
std::optional<Session> decorate_request(HttpRequest& request, App& app, std::string_view site_origin);

// POSTs the compact JSON text of `body` with "origin: orvex-desktop://auth", which the
// service asks of every POST from the desktop; the reply as check_response leaves it.
Result<HttpResponse> send_json_post(App& app, HttpRequest request, const ordered_json& body);

// The service URL and site origin of a path, from the siteUrl setting (read under its lock).
struct ServiceTarget {
    std::string url;
    std::string origin;
};
ServiceTarget service_target(App& app, std::string_view path);

// POSTs the compact JSON text; the reply's body is dropped unread.
Status post_json(App& app, std::string_view path, const ordered_json& body);

// post_json carrying `session`'s cookie (when it belongs to the site) instead of the current one's.
Status post_json_with_session(App& app, std::string_view path, const ordered_json& body, const Session& session);

// GETs the path and parses the reply as JSON (NETWORK when it is not JSON).
// `carried` receives the session the request was made with (see decorate_request).
Result<ServiceJson> get_json_document(App& app, std::string_view path, std::optional<Session>* carried = nullptr);

// get_json_document read as a record; a reply that is not the record is NETWORK.
template <class T>
Result<T> get_json(App& app, std::string_view path, std::optional<T> (*decode)(const ServiceJson&),
                   std::optional<Session>* carried = nullptr) {
    auto doc = get_json_document(app, path, carried);
    if (!doc) return fail(doc.error());
    auto record = decode(*doc);
    if (!record) return fail(decoding_error());
    return std::move(*record);
}

}  // namespace orvex
