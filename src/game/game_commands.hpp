#pragma once
// The rows of the game commands and the server list in the command table
// (the favourites add theirs through favorites.hpp).

namespace orvex {

class CommandTable;

void register_game_commands(CommandTable& table);

}  // namespace orvex
