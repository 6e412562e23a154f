#pragma once
// Entry points the shell calls at start and when sign-in links arrive.

#include <string>
#include <vector>

namespace orvex {

class App;

// Restores the stored session, emits "auth://changed", then hands the launch
// links to handle_deep_links. Runs on the worker pool; returns at once.
void startup_task(App& app, std::vector<std::string> launch_links);

// Sign-in callbacks ("orvex-desktop://auth?..."); other links are ignored.
void handle_deep_links(App& app, const std::vector<std::string>& urls);

}  // namespace orvex
