#pragma once
// Error reports from the interface, trimmed to fixed limits and posted to the
// service. Reporting never fails from the interface's point of view.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvex {

class App;

struct ClientErrorReport {
    std::string message;
    std::optional<std::string> name;
    std::optional<std::string> requestId;
    std::optional<std::string> route;
    std::optional<std::string> stack;
};

// The body posted to the service: keys in byte order, texts cut by characters.
nlohmann::ordered_json client_error_body(const ClientErrorReport& report, const std::string& version);

// Posts the report; a failure leaves one warning in the log and nothing else.
void report_client_error(App& app, const ClientErrorReport& report);

}  // namespace orvex
