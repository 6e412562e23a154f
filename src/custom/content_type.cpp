/*
 * Sorts an entry of the custom folder into one content type by its file paths. signal_of turns
 * each path into at most one bit, classify_custom_entry joins the bits of all paths and then picks
 * the type in a fixed order of precedence. So the order of the paths has no effect on the result,
 * and a single matching file is enough to set a type.
 */
#include "custom/content_type.hpp"

#include <array>
#include <span>

#include "core/text.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {

namespace {

// One bit for each kind, so the signals of many paths can be joined with | and tested one by one.
enum Signal : unsigned { kMarker = 1u << 0, kHud = 1u << 1, kHitsound = 1u << 2, kMap = 1u << 3, kSkin = 1u << 4,
                         kSound = 1u << 5, kConfig = 1u << 6 };

constexpr std::array<std::string_view, 3> kHudFiles = {"scripts/hudlayout.res", "scripts/hudanimations_tf.txt",
                                                       "resource/clientscheme.res"};
constexpr std::array<std::string_view, 6> kHitsoundFiles = {"sound/ui/hitsound.wav", "sound/ui/killsound.wav",
                                                            "sound/ui/hitsound.mp3", "sound/ui/killsound.mp3",
                                                            "sound/ui/hitsound.ogg", "sound/ui/killsound.ogg"};

// Compares whole paths: "old/scripts/hudlayout.res" does not match "scripts/hudlayout.res".
bool is_one_of(std::string_view path, std::span<const std::string_view> set) {
    for (std::string_view s : set)
        if (path == s) return true;
    return false;
}

// The first test that holds sets its signal; the paths are lower-cased already.
unsigned signal_of(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    // Equality with the bare file name means that a marker deeper in the tree does not count.
    if (path == ".orvex-pack.json") return kMarker;
    if (path.starts_with("resource/ui/")) return kHud;
    if (is_one_of(path, kHudFiles)) return kHud;
    // Must come before the "sound/" test, which these paths would pass as well:
    // "sound/ui/hitsound.wav" gives kHitsound and not kSound.
    if (is_one_of(path, kHitsoundFiles)) return kHitsound;
    if (path.starts_with("maps/")) return kMap;
    if (path.starts_with("materials/") || path.starts_with("models/") || path.starts_with("particles/")) return kSkin;
    if (path.starts_with("sound/")) return kSound;
    if (path.starts_with("cfg/")) return kConfig;
    return 0;
}

}  // namespace

std::string_view content_type_name(ContentType type) {
    switch (type) {
        case ContentType::OrvexPack: return "orvex_pack";
        case ContentType::Hud: return "hud";
        case ContentType::Hitsound: return "hitsound";
        case ContentType::Map: return "map";
        case ContentType::Skin: return "skin";
        case ContentType::Sound: return "sound";
        case ContentType::Config: return "config";
        case ContentType::Other: break;
    }
    // Reached for Other, and also for a value outside the enum.
    return "other";
}

ContentType classify_custom_entry(std::string_view name, const PathList& paths) {
    if (paths.empty()) return ContentType::Other;
    unsigned signals = 0;
    for (std::string_view path : paths) signals |= signal_of(path);
    // Both conditions are needed. A folder with the marker but another name goes on to the list
    // below and is judged by its remaining files, as is a folder with the prefix but no marker.
    if ((signals & kMarker) && starts_with_ascii_ci(name, kPackFolderPrefix)) return ContentType::OrvexPack;
    static constexpr std::array<std::pair<unsigned, ContentType>, 6> kPrecedence = {{
        {kHud, ContentType::Hud}, {kHitsound, ContentType::Hitsound}, {kMap, ContentType::Map},
        {kSkin, ContentType::Skin}, {kSound, ContentType::Sound}, {kConfig, ContentType::Config},
    }};
    // The first set bit in table order wins. Paths below "maps/" and "sound/" together give 8 | 32
    // = 40; kHud (2) and kHitsound (4) are not in it, kMap (8) is, so the entry is a map.
    for (auto [signal, type] : kPrecedence)
        if (signals & signal) return type;
    return ContentType::Other;
}

}  // namespace orvex
