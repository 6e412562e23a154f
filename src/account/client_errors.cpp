/*
 * Builds the JSON body of an error report and posts it. client_error_body works on its arguments
 * alone and touches no shared state; report_client_error gives it the configured version and turns
 * a failed post into a warning.
 */
#include "account/client_errors.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/requests.hpp"
#include "core/text.hpp"
#include "service/error_replies.hpp"

namespace orvex {
namespace {

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace

nlohmann::ordered_json client_error_body(const ClientErrorReport& report, const std::string& version) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["app"] = "desktop";
    body["message"] = is_blank(report.message) ? std::string("Error") : first_chars(report.message, 500);
    auto optional_field = [&](const char* key, const std::optional<std::string>& value, std::size_t limit,
                              bool drop_query) {
        // A missing or blank field is left out of the body, key and all.
        if (!value || is_blank(*value)) return;
        std::string_view text = *value;
        // The query goes before the cut, so the 200 characters are spent on the path:
        // "/match/7?tab=2" is sent as "/match/7". Without a "?", find gives npos and the text
        // stays whole.
        if (drop_query) text = text.substr(0, text.find('?'));
        body[key] = first_chars(text, limit);
    };
    optional_field("name", report.name, 64, false);
    optional_field("requestId", report.requestId, 64, false);
    optional_field("route", report.route, 200, true);
    optional_field("stack", report.stack, 4000, false);
    body["version"] = first_chars(version, 32);
    return body;
}

void report_client_error(App& app, const ClientErrorReport& report) {
    auto posted = post_json(app, "/core/client-errors", client_error_body(report, app.config.version));
    if (!posted)
        app.log.warn(log_target("commands"), fmt::format("client error report failed: {}", message_for_log(posted.error())));
}

}  // namespace orvex
