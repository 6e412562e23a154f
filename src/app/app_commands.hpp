#pragma once
// The rows of the app and updater commands in the command table.

namespace orvex {

class CommandTable;

void register_app_commands(CommandTable& table);
void register_updater_commands(CommandTable& table);

}  // namespace orvex
