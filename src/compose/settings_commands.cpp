/*
 * Reads and changes the user's settings. An update passes two stages: read_settings_patch checks
 * the JSON types and yields a typed patch, then update_settings checks the values, applies them to
 * a copy, saves that copy and publishes it. A patch of the wrong shape is rejected as a bad
 * argument, while a refused value or a failed save comes back as the command's error.
 */
#include "compose/settings_commands.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "core/dispatcher.hpp"
#include "core/text.hpp"
#include "game/launcher.hpp"
#include "tf2/tf2_probe.hpp"

namespace orvex {

using json = nlohmann::ordered_json;

// Stops at the first bad key and returns its reason, so a caller never gets a half-read patch.
// Keys not looked up here are ignored.
std::expected<SettingsPatch, std::string> read_settings_patch(const json& patch) {
    if (!patch.is_object()) return std::unexpected(std::string("expected an object"));
    SettingsPatch p;
    auto present = [&](const char* key) -> const json* {
        auto it = patch.find(key);
        return it == patch.end() ? nullptr : &*it;
    };
    // An empty string counts as Set, not Clear, and so goes on to the path probe in
    // update_settings.
    if (const json* v = present("tf2Path")) {
        if (v->is_null()) p.tf2PathChange = SettingsPatch::PathChange::Clear;
        else if (v->is_string()) {
            p.tf2PathChange = SettingsPatch::PathChange::Set;
            p.tf2Path = v->get<std::string>();
        } else return std::unexpected(std::string("tf2Path: expected a string or null"));
    }
    if (const json* v = present("launchOptions"); v && !v->is_null()) {
        if (!v->is_string()) return std::unexpected(std::string("launchOptions: expected a string"));
        p.launchOptions = v->get<std::string>();
    }
    if (const json* v = present("concurrency"); v && !v->is_null()) {
        // The library also reports unsigned numbers as integers, so the second test sees them too;
        // one too large for int64 turns negative there and is refused. Thus 255 passes, while 256,
        // -1 and 3.0 do not. The check keeps the cast to eight bits from wrapping;
        // clamp_concurrency narrows the value later.
        bool in_range = (v->is_number_unsigned() && v->get<std::uint64_t>() <= 255) ||
                        (v->is_number_integer() && v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 255);
        if (!in_range) return std::unexpected(std::string("concurrency: expected an integer from 0 to 255"));
        p.concurrency = static_cast<std::uint8_t>(v->get<std::int64_t>());
    }
    // Both switches share one rule: null means keep, like an absent key, and anything but a
    // boolean is refused.
    for (auto [key, target] : {std::pair{"autoUpdateContent", &p.autoUpdateContent}, std::pair{"closeToTray", &p.closeToTray}}) {
        if (const json* v = present(key); v && !v->is_null()) {
            if (!v->is_boolean()) return std::unexpected(std::string(key) + ": expected a boolean");
            *target = v->get<bool>();
        }
    }
    return p;
}

json get_settings(const AppState& state) { return settings_to_json(read_settings(state)); }

Result<json> update_settings(AppState& state, const SettingsPatch& patch) {
    // The probe runs before any lock, so a slow disk never blocks readers.
    if (patch.tf2PathChange == SettingsPatch::PathChange::Set)
        ORVEX_TRY(run_on_calling_thread([&] { return probe_manual_path(patch.tf2Path); }));

    // Held from the copy to the final assignment, so two updates at once cannot overwrite each
    // other's fields. Any early return before that assignment leaves the settings in memory as
    // they were.
    auto guard = state.settings.write();
    Settings next = *guard;
    if (patch.tf2PathChange == SettingsPatch::PathChange::Set) next.tf2Path = patch.tf2Path;
    if (patch.tf2PathChange == SettingsPatch::PathChange::Clear) next.tf2Path.reset();
    if (patch.launchOptions) {
        // Validation sees the text as it was sent; trimming comes after it and affects just what
        // is stored.
        ORVEX_TRY(validate_launch_options(*patch.launchOptions));
        next.launchOptions = std::string(trim_unicode(*patch.launchOptions));
    }
    if (patch.concurrency) next.concurrency = clamp_concurrency(*patch.concurrency);
    if (patch.autoUpdateContent) next.autoUpdateContent = *patch.autoUpdateContent;
    if (patch.closeToTray) next.closeToTray = *patch.closeToTray;

    // Saved while the writer lock is held; the change becomes visible only after the file is written.
    ORVEX_TRY(save_settings(state.settings_path, next));
    *guard = std::move(next);
    return settings_to_json(*guard);
}

void register_settings_commands(CommandTable& table) {
    table.add("get_settings", CommandKind::Task,
              [](App& app, const CommandArgs&) { return Outcome::value(get_settings(*app.state)); });
    table.add("update_settings", CommandKind::Task, [](App& app, const CommandArgs& args) {
        const json* raw = args.member("patch");
        if (!raw) return Outcome::rejected(args.missing("patch"));
        auto patch = read_settings_patch(*raw);
        if (!patch) return Outcome::rejected(args.invalid("patch", patch.error()));
        // The result is JSON already, so the converter hands it through unchanged.
        return to_outcome(update_settings(*app.state, *patch), [](const json& j) { return j; });
    });
}

}  // namespace orvex
