/*
 * Turns a manifest's text into a release to download, "no update" or an error text. The version,
 * the notes and the presence of the platforms object are checked in every manifest, but this
 * platform's entry only once the version test calls the release an update, so a broken entry goes
 * unreported until then. The signature is decoded and parsed here; verifying it needs the
 * artifact's bytes and happens after the download.
 */
#include "app/update_manifest.hpp"

#include <fmt/format.h>

#include "core/json_reader.hpp"
#include "service/url.hpp"

namespace orvex {

// Fixed at compile time by the target machine. On other machines a manifest without a
// "linux-unknown" entry simply means no update.
std::string update_platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

std::expected<std::optional<UpdateRelease>, std::string> read_update_manifest(std::string_view text,
                                                                             const SemVer& running,
                                                                             const VersionTest& is_update) {
    using json = nlohmann::ordered_json;
    auto bad = [](std::string why) { return std::unexpected("invalid update manifest: " + std::move(why)); };
    // Tested before parsing, so an oversized text costs no parse.
    if (text.size() > kMaxUpdateManifestBytes) return bad("it is too large");
    auto parsed = read_json_strict(text);
    if (!parsed) return bad(parsed.error());
    const json& root = parsed->value;
    if (!root.is_object()) return bad("not a JSON object");

    auto version_it = root.find("version");
    if (version_it == root.end() || !version_it->is_string()) return bad("\"version\" must be a string");
    const std::string version = version_it->get<std::string>();
    auto semver = parse_semver(version);
    // Dumping the version as JSON quotes and escapes it, which keeps control characters out of the
    // message.
    if (!semver) return bad(fmt::format("\"version\" {} is not a version: {}", json(version).dump(), semver.error()));

    std::optional<std::string> notes;
    // A null counts as absent, while an empty string is kept as the notes.
    if (auto n = root.find("notes"); n != root.end() && !n->is_null()) {
        if (!n->is_string()) return bad("\"notes\" must be a string");
        notes = n->get<std::string>();
    }
    auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object()) return bad("\"platforms\" must be an object");

    // This return and the one for a missing entry are successes holding an empty optional, which
    // callers must tell apart from an error.
    if (!is_update(running, *semver)) return std::optional<UpdateRelease>();
    const std::string key = update_platform_key();
    auto entry = platforms->find(key);
    if (entry == platforms->end()) return std::optional<UpdateRelease>();
    if (!entry->is_object()) return bad(fmt::format("the {} entry must be an object", key));

    auto url = entry->find("url");
    if (url == entry->end() || !url->is_string()) return bad(fmt::format("the {} entry has no \"url\"", key));
    auto parts = parse_url(url->get<std::string>());
    // A text can parse as a URL and still name no host, so both are tested.
    if (!parts || parts->host.empty()) return bad(fmt::format("the {} URL is not a URL", key));
    if (parts->scheme != "https") return bad(fmt::format("the {} URL must use https", key));

    auto signature = entry->find("signature");
    if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
        return bad(fmt::format("the {} entry is not signed", key));
    auto signature_text = decode_base64(signature->get<std::string>());
    if (!signature_text) return bad(fmt::format("the {} signature is not base64", key));
    auto parsed_signature = parse_minisign_signature(*signature_text);
    if (!parsed_signature) return bad(fmt::format("the {} signature: {}", key, parsed_signature.error()));

    // The release keeps the version as the manifest wrote it, not the parsed form.
    return std::optional<UpdateRelease>(
        UpdateRelease{version, std::move(notes), url->get<std::string>(), std::move(*parsed_signature)});
}

}  // namespace orvex
