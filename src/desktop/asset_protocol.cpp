/*
 * Answers a request path with an embedded asset, its content type and, for HTML, a content
 * security policy. serve_asset turns the path into a key, tries that key and then its fallbacks
 * through get_asset, and takes the first that yields bytes. Type and policy follow the key that
 * was found, not the one asked for.
 */
#include "desktop/asset_protocol.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace orvex {

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path without its query and fragment, one trailing "/" removed, percent-decoded.
std::string clean_path(std::string_view request_path) {
    // The cut comes before decoding, so an encoded "?" stays part of the name: "/a%3Fb?x=1"
    // becomes "/a?b".
    if (auto q = request_path.find_first_of("?#"); q != std::string_view::npos) request_path = request_path.substr(0, q);
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    return percent_decode(request_path);
}
}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Malformed or cut-off escapes such as "%zz" or a final "%" are copied as they stand.
        // Decoded output is not scanned again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string asset_key_for_path(std::string_view path) {
    std::string p = clean_path(path);
    if (p.empty()) return "/index.html";
    if (p.starts_with('/')) p.erase(0, 1);
    return "/" + p;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
    // The leading bytes win over the key's extension. The length test for WEBP must precede
    // substr, which throws when it starts beyond the end.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (bytes.starts_with("wOFF") || bytes.starts_with("wOF2")) return "application/font-woff";
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    if (key.ends_with(".txt")) return "text/plain";
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                                       std::string_view request_path, Logger* log) {
    const std::string key = asset_key_for_path(request_path);
    const std::string bare = key.substr(1);
    // For "/about" these are "/about", "/about.html", "/about/index.html" and "/index.html". An
    // asset that fails to decompress is passed over like a missing one.
    const std::string candidates[] = {key, "/" + bare + ".html", "/" + bare + "/index.html", "/index.html"};
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        auto bytes = get_asset(table, candidates[i]);
        if (!bytes) continue;
        if (i > 0 && log)
            log->debug(log_target("protocol"), fmt::format("asset {} not found, serving {}", key, candidates[i]));
        ServedAsset served{candidates[i], std::move(*bytes), {}, std::nullopt};
        served.content_type = content_type_for(served.key, served.bytes);
        if (served.key.ends_with(".html")) served.policy = policy.render(script_hashes_for(table, served.key));
        return served;
    }
    return std::nullopt;
}

}  // namespace orvex
