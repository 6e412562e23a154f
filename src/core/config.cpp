/*
 * Builds the configuration from compiled-in values and reads it back through accessors that
 * tolerate gaps. The plug-in settings are JSON, so each accessor walks down by key, and a missing
 * or mistyped level ends as an empty list instead of an exception. The update key is stored twice,
 * but the accessors read only the plain field.
 */
#include "core/config.hpp"

#include "core/build_values.hpp"

namespace orvex {

AppConfiguration build_app_context() {
    using json = nlohmann::ordered_json;
    AppConfiguration c;
    c.update_public_key = build::kUpdatePublicKey;
    // ordered_json keeps insertion order, so "deep-link" has to be set before "updater".
    c.plugins["deep-link"] = json{{"desktop", json{{"schemes", json::array({kDeepLinkScheme})}}}};
    json updater = json::object();
    updater["endpoints"] = json::array({build::kUpdateEndpoint});
    updater["pubkey"] = build::kUpdatePublicKey;
    updater["windows"] = json{{"installMode", "quiet"}};
    c.plugins["updater"] = std::move(updater);
    return c;
}

namespace {

using json = nlohmann::ordered_json;

std::string trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // For " ab " first is 1 and the last non-blank is 2, giving length 2 - 1 + 1 = 2. The last
    // search cannot fail once the first has found a character.
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

// The object under `key`, or nothing when it is missing or of another type.
const json* object_at(const json& parent, const char* key) {
    auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

// The strings of the array under `key`, in order; other members are passed over.
std::vector<std::string> strings_at(const json* parent, const char* key) {
    std::vector<std::string> out;
    // Accepting null lets callers pass on object_at's result unchecked.
    if (!parent) return out;
    auto it = parent->find(key);
    if (it == parent->end() || !it->is_array()) return out;
    for (const auto& s : *it)
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

}  // namespace

std::vector<std::string> update_endpoints(const AppConfiguration& config) {
    std::vector<std::string> out;
    for (const auto& e : strings_at(object_at(config.plugins, "updater"), "endpoints"))
        if (auto url = trimmed(e); !url.empty()) out.push_back(std::move(url));
    return out;
}

std::string update_public_key(const AppConfiguration& config) { return trimmed(config.update_public_key); }

bool updater_configured(const AppConfiguration& config) { return !update_public_key(config).empty(); }

std::vector<std::string> deep_link_schemes(const AppConfiguration& config) {
    const json* link = object_at(config.plugins, "deep-link");
    return strings_at(link ? object_at(*link, "desktop") : nullptr, "schemes");
}

}  // namespace orvex
