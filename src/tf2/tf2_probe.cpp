/*
 * Turns a path into a checked installation: settle on the game folder, require a readable
 * gameinfo.txt with a GameInfo block, then add the patch version if one can be found. Manual paths
 * and Steam candidates go through the same probe, differing only in the source label. Detection
 * either probes the configured path alone or tries the scan's candidates in order and stops at the
 * first success.
 */
#include "tf2/tf2_probe.hpp"

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace orvex {

namespace fs = std::filesystem;

namespace {

// gameinfo.txt and steam.inf are a few kilobytes.
constexpr std::uint64_t kGameFileLimit = 1024 * 1024;

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The player may point at the game folder or at its "tf" folder (with or without a
// trailing slash); both name the same installation.
fs::path game_folder_of(const fs::path& p) {
    // The slashes must go before the name is compared, because the filename of "/g/tf/" is empty.
    // "/g/tf/" becomes "/g/tf", its filename matches, and "/g" is returned if gameinfo.txt is
    // there.
    std::string_view text = p.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const fs::path trimmed(text);
    if (!ascii_iequals(trimmed.filename().native(), "tf")) return p;
    // A game folder that happens to be named "tf" has no gameinfo.txt directly inside it, so it is
    // kept as given.
    if (!is_file(trimmed / "gameinfo.txt")) return p;
    fs::path parent = trimmed.parent_path();
    if (parent.empty()) return p;
    return parent;
}

Status check_gameinfo(const fs::path& tf_dir) {
    const fs::path file = tf_dir / "gameinfo.txt";
    auto text = read_small_text(file, kGameFileLimit);
    if (!text) return fail(err::InvalidTf2Path{fmt::format("{} is missing", display_path(file))});
    auto tree = parse_vdf(*text);
    if (!tree) return fail(err::InvalidTf2Path{"gameinfo.txt: " + tree.error().display()});
    if (!vdf_get(*tree, "GameInfo")) return fail(err::InvalidTf2Path{"gameinfo.txt has no GameInfo block"});
    return {};
}

std::optional<std::string> patch_version_in(std::string_view text) {
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline must empty `text` explicitly: npos + 1 wraps to 0, and the
        // loop would read the same line for ever.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim_unicode(line.substr(0, eq));
        // The first matching line wins. The split was at the first "=", so later ones stay in the
        // value.
        if (key.size() == 12 && ascii_iequals(key, "PatchVersion")) return std::string(trim_unicode(line.substr(eq + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> read_patch_version(const fs::path& tf_dir) {
    auto text = read_small_text(tf_dir / "steam.inf", kGameFileLimit);
    if (!text) return std::nullopt;
    return patch_version_in(*text);
}

Result<Tf2Install> choose_install(const std::optional<std::string>& configured, const SteamScan& scan) {
    if (configured) return probe_tf2_dir(fs::path(*configured), "manual");
    for (const auto& candidate : scan.candidates) {
        // A candidate's own error is dropped; Tf2NotFound stands for an empty list and for one
        // where every probe failed.
        if (auto install = probe_tf2_dir(candidate, "auto")) return install;
    }
    return fail(err::Tf2NotFound{});
}

}  // namespace

Result<Tf2Install> probe_tf2_dir(const fs::path& path, const std::string& source) {
    Tf2Install install;
    install.gameDir = game_folder_of(path);
    install.tfDir = install.gameDir / "tf";
    install.customDir = install.tfDir / "custom";
    ORVEX_TRY(check_gameinfo(install.tfDir));
    // Optional, unlike gameinfo.txt: an unreadable steam.inf leaves the version empty and the
    // probe still succeeds.
    install.patchVersion = read_patch_version(install.tfDir);
    install.source = source;
    return install;
}

Result<Tf2Install> probe_manual_path(fs::path path) { return probe_tf2_dir(path, "manual"); }

Result<Tf2Install> detect_install(const std::optional<std::string>& configured, const EnvLookup& env) {
    // A configured folder is the player's choice: no Steam search behind their back.
    if (configured) return probe_tf2_dir(fs::path(*configured), "manual");
    return choose_install(std::nullopt, scan_steam(env));
}

GameDetection detect_game_blocking(const std::optional<std::string>& configured, const EnvLookup& env) {
    GameDetection detection;
    // Scanned even with a configured folder: the player sees what Steam knows either way.
    detection.scan = scan_steam(env);
    // Sets exactly one of install and error. A configured folder that fails gives its own error,
    // even when the scan found candidates.
    auto chosen = choose_install(configured, detection.scan);
    if (chosen) detection.install = std::move(*chosen);
    else detection.error = chosen.error().message();
    return detection;
}

nlohmann::ordered_json game_detection_to_json(const GameDetection& detection) {
    using json = nlohmann::ordered_json;
    json roots = json::array();
    for (const auto& r : detection.scan.roots) roots.push_back(r.native());
    json libraries = json::array();
    for (const auto& l : detection.scan.libraries) {
        json lib = json::object();
        lib["path"] = l.path.native();
        lib["hasTf2"] = l.hasTf2;
        libraries.push_back(std::move(lib));
    }
    json candidates = json::array();
    for (const auto& c : detection.scan.candidates) candidates.push_back(c.native());

    json j = json::object();
    j["steamRoots"] = std::move(roots);
    j["libraries"] = std::move(libraries);
    j["candidates"] = std::move(candidates);
    // Absent values are written as null, so both keys are present in every reply.
    j["install"] = detection.install ? tf2_install_to_json(*detection.install) : json(nullptr);
    j["error"] = detection.error ? json(*detection.error) : json(nullptr);
    j["platform"] = "linux";
    return j;
}

}  // namespace orvex
