#pragma once
// The full command table and the running of one command.

#include <string>

#include "core/dispatcher.hpp"

namespace orvex {

// The table of every command whose body exists.
CommandTable build_command_table();

// False when `name` is no command (the call is not answered). Otherwise the reply
// is delivered once: at once for "Now" commands, from a worker for the others.
bool invoke_handler(App& app, const CommandTable& table, const std::string& name, ordered_json args, ReplyFn reply);

}  // namespace orvex
