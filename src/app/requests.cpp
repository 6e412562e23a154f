/*
 * Builds, sends and reads the program's requests to the service. One reading of the site setting
 * gives a URL and an origin, and the origin decides whether a session's cookie may go along. POSTs
 * share one sending function, while GET replies are read whole under a size limit and parsed. A
 * failure at any step returns at once as an error value, and nothing here sends a request again.
 */
#include "app/requests.hpp"

#include <array>
#include <chrono>

#include "app/app.hpp"
#include "core/site_origin.hpp"
#include "platform/random.hpp"
#include "service/error_replies.hpp"

namespace orvex {

// Each byte gives two digits, high half first, so 0x3F becomes "3f" and an id is 24 characters
// long.
std::string new_request_id(RandomSource& random) {
    std::array<unsigned char, 8> bytes{};
    if (!random.fill(bytes)) {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        // A clock set before 1970 counts negative and is taken as zero.
        auto value = static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos);
        // Lowest byte first, overwriting whatever a failed fill left: the value 0x0102 gives an id
        // whose digits begin "0201", with the fastest-changing ones in front.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    static const char* hex = "0123456789abcdef";
    std::string id = "desktop-";
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 0xF];
    }
    return id;
}

// Carriage return and line feed are among the refused bytes, so a value cannot end its header line
// and start another. The loop variable is unsigned so that bytes from 0x80 up pass; as negative
// chars they would fall below 0x20. An empty value passes.
bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

HttpRequest new_request(std::string method, std::string url) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

std::optional<Session> decorate_request(HttpRequest& request, App& app, std::string_view site_origin) {
    request.set_header("x-request-id", new_request_id(*app.platform.random));
    std::optional<Session> bound;
    {
        auto session = app.state->session.read();
        // Copied out here so the session state is not held while the headers are built.
        if (*session && (*session)->origin == site_origin) bound = **session;
    }
    // The session is returned even when its cookie fails this test and stays behind.
    if (bound && is_valid_header_value(bound->cookie)) request.set_header("cookie", bound->cookie);
    return bound;
}

// Both results come from one copy of the setting, so they agree even if it changes meanwhile.
ServiceTarget service_target(App& app, std::string_view path) {
    std::string setting = app.state->settings.read()->siteUrl;
    return {api_url(setting, path), site_url(setting)};
}

Result<HttpResponse> send_json_post(App& app, HttpRequest request, const ordered_json& body) {
    request.set_header("origin", "orvex-desktop://auth");
    request.body = body.dump();
    request.set_header("content-type", "application/json");
    auto response = app.state->api_client->send(std::move(request));
    if (!response) return fail(response.error());
    return check_response(std::move(*response));
}

namespace {

Status send_post(App& app, HttpRequest request, const ordered_json& body) {
    auto checked = send_json_post(app, std::move(request), body);
    if (!checked) return fail(checked.error());
    return {};
}

}  // namespace

Status post_json(App& app, std::string_view path, const ordered_json& body) {
    ServiceTarget target = service_target(app, path);
    HttpRequest request = new_request("POST", std::move(target.url));
    decorate_request(request, app, target.origin);
    return send_post(app, std::move(request), body);
}

// Reads no session from the app state, so it also works for one that is no longer current. When
// the origins differ the request still goes out, only without a cookie.
Status post_json_with_session(App& app, std::string_view path, const ordered_json& body, const Session& session) {
    ServiceTarget target = service_target(app, path);
    HttpRequest request = new_request("POST", std::move(target.url));
    request.set_header("x-request-id", new_request_id(*app.platform.random));
    if (session.origin == target.origin && is_valid_header_value(session.cookie))
        request.set_header("cookie", session.cookie);
    return send_post(app, std::move(request), body);
}

Result<ServiceJson> get_json_document(App& app, std::string_view path, std::optional<Session>* carried) {
    ServiceTarget target = service_target(app, path);
    HttpRequest request = new_request("GET", std::move(target.url));
    auto sent_with = decorate_request(request, app, target.origin);
    // Filled before sending, so the caller has it even when the request fails.
    if (carried) *carried = std::move(sent_with);
    auto response = app.state->api_client->send(std::move(request));
    if (!response) return fail(response.error());
    auto checked = check_response(std::move(*response));
    if (!checked) return fail(checked.error());
    auto body = checked->read_all(kMaxJsonReplyBytes);
    if (!body) return fail(body.error());
    auto doc = parse_service_json(*body);
    if (!doc) return fail(decoding_error());
    return std::move(*doc);
}

}  // namespace orvex
