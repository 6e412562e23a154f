#pragma once
// The process environment as a replaceable lookup, so tests run against a temp HOME.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvLookup system_environment();
EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> values);

}  // namespace orvex
