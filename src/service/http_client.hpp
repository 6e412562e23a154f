#pragma once
// The HTTP client every exchange with the service goes through (libcurl).
// Redirects are followed by our own loop, so the redirect limits, the https
// downgrade refusal and the rule that a cookie never reaches another origin
// live in one place; only the final response's body is ever read. Waits are
// cancellable: a token wakes the transfer at once, while it connects or reads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/sync.hpp"
#include "service/transport_overrides.hpp"

namespace orvex {

struct RedirectPolicy {
    // Redirects followed in a row; the next one fails with "too many redirects".
    std::size_t max_redirects = 5;
    // Refuse to leave https for plain http anywhere in the chain.
    bool refuse_https_downgrade = true;
};

struct HttpClientConfig {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{15'000};
    // Longest wait for the reply's head, then for each next piece of its body.
    std::chrono::milliseconds read_timeout{60'000};
    RedirectPolicy redirects;
    // When set, every URL a redirect leads to must pass it as well (the download
    // client's file URL rule), so one redirect cannot reach an address the client
    // would never be given directly.
    std::function<bool(std::string_view url)> redirect_target_allowed;
    // A test CDN's authority and address mapping; empty for every real client.
    TransportOverrides transport;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

// A request under construction.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;

    // Replaces every header of that name (names compare without case).
    void set_header(std::string_view name, std::string value);
    void remove_header(std::string_view name);
    const std::string* header(std::string_view name) const;
};

class Transfer;

// A response whose head has arrived; its body is read on demand.
class HttpResponse {
public:
    explicit HttpResponse(std::unique_ptr<Transfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    std::uint16_t status() const;
    // Header fields in the order received; names in ASCII lower case, values without surrounding blanks.
    const std::vector<HttpHeader>& headers() const;
    // The first value of a header, if any.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> header_values(std::string_view name) const;
    // The URL that produced this response (after redirects).
    const std::string& url() const;

    // The next piece of the body; nothing once it has ended. NETWORK when it
    // breaks off or stalls past the read time-out, CANCELLED when the token fires.
    Result<std::optional<std::string>> read_chunk(const CancelToken* cancel = nullptr);
    // The whole body; NETWORK when it is longer than `limit` bytes.
    Result<std::string> read_all(std::size_t limit, const CancelToken* cancel = nullptr);

private:
    std::unique_ptr<Transfer> transfer_;
};

class HttpClient {
public:
    struct Shared;

    // NETWORK when the HTTP library cannot be set up, or when the extra CA file
    // cannot be read or this libcurl cannot add it to its TLS trust.
    static Result<std::shared_ptr<HttpClient>> build(HttpClientConfig config);
    ~HttpClient();

    // Sends the request and waits for the final response's head, following
    // redirects by the client's policy. NETWORK for connection, TLS, time-out and
    // refused redirects; CANCELLED when the token fires first.
    Result<HttpResponse> send(HttpRequest request, const CancelToken* cancel = nullptr) const;

    const HttpClientConfig& config() const;

private:
    explicit HttpClient(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

// The error of a reply that is not the JSON the caller expected.
AppError decoding_error();

}  // namespace orvex
