#pragma once
// The two clients of the service: one for its API, one for pack files.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "service/http_client.hpp"

namespace orvex {

// The product name without its blank, "/", the version.
std::string user_agent();
HttpClientConfig with_user_agent(HttpClientConfig config);

// 15 s to connect, 60 s between reads, 5 redirects, never from https to http.
Result<std::shared_ptr<const HttpClient>> build_api_client();
// As the API client, with the download redirect rule (4 redirects), and every
// redirect's URL passed through `redirect_target_allowed` when given (the file
// URL rule: the service layer does not know it). The overrides are set by tests
// and the developer tool only.
Result<std::shared_ptr<const HttpClient>> build_download_client(
    TransportOverrides overrides = {}, std::function<bool(std::string_view url)> redirect_target_allowed = {});

}  // namespace orvex
