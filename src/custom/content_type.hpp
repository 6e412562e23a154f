#pragma once
// What kind of content an entry of the custom folder holds, decided from the
// lower-cased relative paths of its files.

#include <string_view>

#include "custom/path_list.hpp"

namespace orvex {

// From hud to other, the order is the precedence of the classification.
enum class ContentType { OrvexPack, Hud, Hitsound, Map, Skin, Sound, Config, Other };

// "orvex_pack", "hud", "hitsound", "map", "skin", "sound", "config", "other".
std::string_view content_type_name(ContentType type);

// An installed pack: the marker at the top level and a name starting "orvex-" (any
// ASCII case). Otherwise the first of hud, hitsound, map, skin, sound and config that
// some path shows; "other" when none does or there are no paths.
ContentType classify_custom_entry(std::string_view name, const PathList& paths);

}  // namespace orvex
