#pragma once
// The rows of the custom folder commands (backups included) in the command table.

namespace orvex {

class CommandTable;

void register_custom_commands(CommandTable& table);

}  // namespace orvex
