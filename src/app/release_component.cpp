/*
 * Finds, fetches, verifies and installs releases over the HTTP client it is handed. The component
 * turns settings into a checker, refusing a bad key, endpoint or version before a request goes
 * out. The checker asks the endpoints in order for a manifest, then downloads the artifact of the
 * release passed to it and gives the bytes back only after the signature check. Install is a
 * separate step that writes the bytes as given, so they must have come from a successful download.
 */
#include "app/release_component.hpp"

#include <fmt/format.h>

#include "service/error_replies.hpp"
#include "service/service_clients.hpp"
#include "service/url.hpp"

namespace orvex {

namespace {

// Digits only, so a sign or a space makes the value malformed; a malformed, empty or missing value
// reads as "length unknown", not as an error. The cap of 19 digits keeps the sum from wrapping:
// 9999999999999999999 still fits in 64 unsigned bits, whose maximum has 20 digits.
std::optional<std::uint64_t> parse_length(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// Sets the URL alone; the rest keeps HttpRequest's defaults.
HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    return r;
}

// Keeps its own copies of the settings and the key and a share of the client, so it does not
// depend on the component that made it. Nothing is carried from check() to download(): the release
// brings its own URL and signature.
class ReleaseChecker final : public UpdateChecker {
public:
    ReleaseChecker(std::shared_ptr<const HttpClient> client, UpdaterSettings settings, MinisignPublicKey key,
                   SemVer running)
        : client_(std::move(client)), settings_(std::move(settings)), key_(key), running_(std::move(running)) {}

    // The first endpoint that answers ends the search, and "no update" is an answer: if the first
    // of two endpoints says so, the second is not asked. A transport, status or manifest failure
    // moves on to the next, and when all fail the text of the last one is returned.
    std::expected<std::optional<UpdateRelease>, std::string> check() override {
        std::string failure;
        for (const auto& endpoint : settings_.endpoints) {
            auto found = check_endpoint(endpoint);
            if (found) return found;
            failure = std::move(found.error());
        }
        return std::unexpected(failure);
    }

    std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateRelease& release,
                                                                   const ChunkFn& on_chunk) override {
        auto response = client_->send(get(release.url));
        if (!response) return std::unexpected(response.error().message());
        // Nothing here asks conditionally, so a 304 is as much a failure as a 404.
        if (judge_status(response->status()) != ReplyStatus::Success)
            return std::unexpected(fmt::format("the update download replied with status {}", response->status()));
        // The announced length serves an early refusal, one allocation and the progress reports;
        // the loop below counts the real bytes whatever it says.
        const auto total = parse_length(response->header("content-length"));
        if (total && *total > kMaxUpdateBytes)
            return std::unexpected(fmt::format("the update is larger than {} bytes", kMaxUpdateBytes));
        std::vector<std::uint8_t> bytes;
        // The test above bounds this, so a header alone cannot reserve more than the cap.
        if (total) bytes.reserve(static_cast<std::size_t>(*total));
        while (true) {
            auto chunk = response->read_chunk();
            if (!chunk) return std::unexpected(chunk.error().message());
            // A successful read without a chunk marks the end of the body.
            if (!*chunk) break;
            // Compared by subtraction because bytes.size() stays within the cap, so the right side
            // cannot wrap. With 10 bytes of room left, a chunk of 10 is taken and one of 11 is
            // refused before it is copied.
            if ((*chunk)->size() > kMaxUpdateBytes - bytes.size())
                return std::unexpected(fmt::format("the update is larger than {} bytes", kMaxUpdateBytes));
            bytes.insert(bytes.end(), (*chunk)->begin(), (*chunk)->end());
            on_chunk((*chunk)->size(), total);
        }
        // Until here the bytes exist only in this buffer; unverified, they are dropped with it.
        if (auto verified = verify_minisign(key_, release.signature, bytes); !verified)
            return std::unexpected("the update's signature is not valid: " + verified.error());
        return bytes;
    }

private:
    // Success has two forms: a release, or an empty optional when the manifest offers nothing for
    // this program. The limit given to read_all is the one read_update_manifest tests again.
    std::expected<std::optional<UpdateRelease>, std::string> check_endpoint(const std::string& endpoint) {
        HttpRequest request = get(endpoint);
        request.set_header("accept", "application/json");
        auto response = client_->send(std::move(request));
        if (!response) return std::unexpected(response.error().message());
        if (judge_status(response->status()) != ReplyStatus::Success)
            return std::unexpected(fmt::format("the update endpoint replied with status {}", response->status()));
        auto body = response->read_all(kMaxUpdateManifestBytes);
        if (!body) return std::unexpected(body.error().message());
        return read_update_manifest(*body, running_, settings_.is_update);
    }

    std::shared_ptr<const HttpClient> client_;
    UpdaterSettings settings_;
    MinisignPublicKey key_;
    SemVer running_;
};

class ReleaseComponent final : public UpdateComponent {
public:
    ReleaseComponent(std::shared_ptr<const HttpClient> client, std::shared_ptr<ProgramImage> program)
        : client_(std::move(client)), program_(std::move(program)) {}

    // Checks what can be checked without the network. Every endpoint has to pass: one http entry
    // among three fails the whole set-up, even if check() would have stopped at an earlier one.
    std::expected<std::unique_ptr<UpdateChecker>, std::string> checker(const UpdaterSettings& settings) override {
        auto key_text = decode_base64(settings.public_key);
        if (!key_text) return std::unexpected(std::string("the update key is not base64"));
        auto key = parse_minisign_public_key(*key_text);
        if (!key) return std::unexpected("the update key: " + key.error());
        if (settings.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
        for (const auto& endpoint : settings.endpoints) {
            auto parts = parse_url(endpoint);
            if (!parts || parts->host.empty() || parts->scheme != "https")
                return std::unexpected(fmt::format("the update endpoint {} is not an https URL", endpoint));
        }
        auto running = parse_semver(settings.current_version);
        if (!running) return std::unexpected("the running version: " + running.error());
        return std::make_unique<ReleaseChecker>(client_, settings, *key, std::move(*running));
    }

    // The location is looked up once and used for both steps, so the path restarted is the path
    // just written. A failed replacement returns before the restart.
    std::expected<void, std::string> install(const ReadyUpdate& update) override {
        auto target = program_->location();
        if (!target) return std::unexpected(target.error());
        if (auto replaced = program_->replace(*target, update.bytes); !replaced) return replaced;
        return program_->restart(*target);
    }

private:
    std::shared_ptr<const HttpClient> client_;
    std::shared_ptr<ProgramImage> program_;
};

}  // namespace

// Starts from the configuration with_user_agent gives and then sets the updater's own limits; the
// overrides reach only the transport, not the time-outs or the redirect policy.
Result<std::shared_ptr<const HttpClient>> build_update_client(TransportOverrides overrides) {
    HttpClientConfig c = with_user_agent({});
    c.connect_timeout = std::chrono::seconds(15);
    c.read_timeout = std::chrono::seconds(60);
    // The endpoint and the artifact URLs are https; so must every hop after them be.
    c.redirects = RedirectPolicy{.max_redirects = 5, .refuse_https_downgrade = true};
    c.transport = std::move(overrides);
    auto client = HttpClient::build(std::move(c));
    if (!client) return fail(client.error());
    return std::shared_ptr<const HttpClient>(std::move(*client));
}

std::shared_ptr<UpdateComponent> make_release_component(std::shared_ptr<const HttpClient> client,
                                                        std::shared_ptr<ProgramImage> program) {
    return std::make_shared<ReleaseComponent>(std::move(client), std::move(program));
}

}  // namespace orvex
