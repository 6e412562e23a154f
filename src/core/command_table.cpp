/*
 * Fills one command table from five registration groups; since add replaces, a repeated name keeps
 * its later body.
 */
#include "core/command_registry.hpp"
#include "core/dispatcher.hpp"

namespace orvex {

CommandTable build_command_table() {
    CommandTable table;
    register_app_commands(table);
    register_settings_commands(table);
    register_game_commands(table);
    register_favorite_commands(table);
    register_service_commands(table);
    return table;
}

}  // namespace orvex
