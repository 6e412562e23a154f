#pragma once
// Starting TF2 and joining servers by handing steam:// URLs to the system.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvex {

class App;

Status validate_launch_options(std::string_view options);
std::string encode_launch_options(std::string_view options);
// "steam://rungameid/440" or "steam://rungameid/440//" and the encoded options.
std::string launch_url(std::string_view options);
Result<std::string> validate_server_address(std::string_view address);

Status open_steam_url(App& app, const std::string& url);
Status launch_game(App& app);
Status connect_to_server(App& app, std::string_view address);

}  // namespace orvex
