#pragma once
// Each subsystem adds its commands' rows to the dispatcher's table.

namespace orvex {

class CommandTable;

void register_app_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_game_commands(CommandTable& table);
void register_favorite_commands(CommandTable& table);
void register_service_commands(CommandTable& table);
void register_updater_commands(CommandTable& table);
void register_custom_commands(CommandTable& table);
void register_content_commands(CommandTable& table);

}  // namespace orvex
