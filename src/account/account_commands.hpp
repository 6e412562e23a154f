#pragma once
// The rows of the account commands in the command table.

namespace orvex {

class CommandTable;

void register_account_commands(CommandTable& table);

}  // namespace orvex
