#pragma once
// Starred servers: toggle_favorite and the favourites' JSON form.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/settings.hpp"

namespace orvex {

class App;
class CommandTable;

inline constexpr std::size_t kFavoriteNameMaxChars = 80;

// An array of {"address", "name"} in list order.
nlohmann::ordered_json write_favorites(const std::vector<FavoriteServer>& favorites);

// Adds the server (trimmed address, name cut to 80 characters) or removes the one
// with the byte-equal address, saves the settings, then rebuilds the tray menu.
// A failed save leaves the change in memory and the tray as it was.
Result<std::vector<FavoriteServer>> toggle_favorite(App& app, std::string_view address, std::string_view name);

void register_favorite_commands(CommandTable& table);

}  // namespace orvex
