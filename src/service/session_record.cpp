/*
 * Writes a session as compact JSON and reads it back, accepting either the keyed object or an
 * array of exactly two strings.
 */
#include "service/session_record.hpp"

#include "service/service_json.hpp"

namespace orvex {

std::string session_to_json(const Session& session) {
    ordered_json j = ordered_json::object();
    j["origin"] = session.origin;
    j["cookie"] = session.cookie;
    return j.dump();
}

std::optional<Session> session_from_json(std::string_view text) {
    auto doc = parse_service_json(text);
    if (!doc) return std::nullopt;
    const ordered_json& v = doc->value;
    if (v.is_array()) {
        if (v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return std::nullopt;
        return Session{v[0].get<std::string>(), v[1].get<std::string>()};
    }
    // A failed read only marks the reader, so both strings are read first and ok() decides for the
    // pair.
    ObjectReader r(*doc, v, "");
    Session s{r.string("origin"), r.string("cookie")};
    if (!r.ok()) return std::nullopt;
    return s;
}

}  // namespace orvex
