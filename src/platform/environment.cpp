/*
 * Two sources for the same lookup: the live process environment, and a fixed map owned by the
 * returned function.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace orvex {

EnvLookup system_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        // A variable set to nothing gives an empty string, which stays distinct from an unset one.
        return std::string(v);
    };
}

EnvLookup fixed_environment(std::map<std::string, std::string, std::less<>> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace orvex
