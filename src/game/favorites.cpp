/*
 * Toggles a starred server in the settings and passes the resulting list to the desktop shell and
 * back to the caller. The address is checked first, the list is changed and saved under the
 * settings' writer lock, and the shell hears of it last.
 */
#include "game/favorites.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "core/dispatcher.hpp"
#include "core/text.hpp"
#include "game/launcher.hpp"

namespace orvex {

nlohmann::ordered_json write_favorites(const std::vector<FavoriteServer>& favorites) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& f : favorites) out.push_back({{"address", f.address}, {"name", f.name}});
    return out;
}

Result<std::vector<FavoriteServer>> toggle_favorite(App& app, std::string_view address, std::string_view name) {
    auto trimmed = validate_server_address(address);
    if (!trimmed) return fail(trimmed.error());

    std::vector<FavoriteServer> copy;
    {
        auto settings = app.state->settings.write();
        auto& list = settings->favorites;
        // Compares the trimmed form, which is also what gets stored, so " host:27015 " removes an
        // earlier "host:27015". The name plays no part in the match.
        auto found = std::find_if(list.begin(), list.end(), [&](const FavoriteServer& f) { return f.address == *trimmed; });
        if (found != list.end()) list.erase(found);
        else list.push_back({*trimmed, first_chars(name, kFavoriteNameMaxChars)});
        // Saved under the writer lock: two toggles never interleave their files.
        ORVEX_TRY(save_settings(app.state->settings_path, *settings));
        // Copied while the lock is held, so the shell and the caller can use the list after it is
        // released.
        copy = list;
    }
    app.platform.shell->favorites_changed(copy);
    return copy;
}

void register_favorite_commands(CommandTable& table) {
    table.add("toggle_favorite", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(address, args.string("address"));
        ORVEX_ARG(name, args.string("name"));
        return to_outcome(toggle_favorite(app, address, name), write_favorites);
    });
}

}  // namespace orvex
