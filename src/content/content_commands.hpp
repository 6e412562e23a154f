#pragma once
// The rows of the content pack commands in the command table.

namespace orvex {

class CommandTable;

void register_content_commands(CommandTable& table);

}  // namespace orvex
