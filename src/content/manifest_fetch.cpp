/*
 * Fetches the manifest of one pack and hands it on only after the reply, its size, its JSON shape
 * and its contents have each been accepted in that order; the first failure is returned as it is.
 */
#include "content/manifest_fetch.hpp"

#include <charconv>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/requests.hpp"
#include "service/error_replies.hpp"

namespace orvex {

namespace {

AppError too_large() { return invalid_input(fmt::format("response is larger than {} bytes", kMaxManifestBytes)); }

}  // namespace

Result<std::string> read_manifest_body(HttpResponse& response) {
    if (auto declared = response.header("content-length")) {
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
        // The declared length only allows an early refusal. A number too big for 64 bits is
        // refused too, while a header that does not start with a number is ignored, because the
        // loop below counts the real bytes.
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > kMaxManifestBytes))
            return fail(too_large());
    }
    std::string body;
    while (true) {
        auto chunk = response.read_chunk();
        if (!chunk) return fail(chunk.error());
        if (!*chunk) return body;
        // Compared before appending, so the body never exceeds the limit and the subtraction
        // cannot wrap.
        if ((*chunk)->size() > kMaxManifestBytes - body.size()) return fail(too_large());
        body += **chunk;
    }
}

Result<Manifest> fetch_manifest(App& app, std::string_view key) {
    ServiceTarget target = service_target(app, fmt::format("/content/packs/{}/manifest", key));
    HttpRequest request = new_request("GET", std::move(target.url));
    decorate_request(request, app, target.origin);
    auto response = app.state->api_client->send(std::move(request));
    if (!response) return fail(response.error());
    auto checked = check_response(std::move(*response));
    if (!checked) return fail(checked.error());
    auto body = read_manifest_body(*checked);
    if (!body) return fail(body.error());
    auto manifest = parse_manifest(*body);
    if (!manifest) return fail(manifest.error());
    // The key that was asked for is passed along, so a valid manifest of another pack is refused.
    ORVEX_TRY(check_manifest(*manifest, key));
    return manifest;
}

}  // namespace orvex
