// The account's commands: sign-in and sign-out, the account, notifications,
// error reports and the live stream.

#include "account/account_commands.hpp"

#include "account/account.hpp"
#include "account/client_errors.hpp"
#include "account/live.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "app/app.hpp"
#include "core/dispatcher.hpp"

namespace orvex {
namespace {

// Checks the report by hand and stops at the first problem, so the error names one field. An empty
// message passes here, since client_error_body puts "Error" in place of blank text.
CommandArgs::Arg<ClientErrorReport> read_report(const CommandArgs& args) {
    const ordered_json* report = args.member("report");
    if (!report) return std::unexpected(args.missing("report"));
    if (!report->is_object()) return std::unexpected(args.invalid("report", "expected struct ClientErrorReport"));
    ClientErrorReport out;
    auto message = report->find("message");
    if (message == report->end()) return std::unexpected(args.invalid("report", "missing field `message`"));
    if (!message->is_string()) return std::unexpected(args.invalid("report", "`message` must be a string"));
    out.message = message->get<std::string>();
    // Walks the optional fields as pairs of a key and the place in out that it fills. Absent and
    // null both leave the field unset; "route": 7 stops the loop with "`route` must be a string or
    // null".
    for (auto [key, field] : {std::pair{"name", &out.name}, std::pair{"requestId", &out.requestId},
                              std::pair{"route", &out.route}, std::pair{"stack", &out.stack}}) {
        auto it = report->find(key);
        if (it == report->end() || it->is_null()) continue;
        if (!it->is_string())
            return std::unexpected(args.invalid("report", std::string("`") + key + "` must be a string or null"));
        *field = it->get<std::string>();
    }
    return out;
}

}  // namespace

void register_account_commands(CommandTable& table) {
    table.add("start_sign_in", CommandKind::Task,
              [](App& app, const CommandArgs&) { return to_outcome(start_sign_in(app)); });
    table.add("sign_out", CommandKind::Task, [](App& app, const CommandArgs&) { return to_outcome(sign_out(app)); });
    // Being signed out is no error here: the empty optional becomes JSON null. get_notifications
    // fails in that case instead.
    table.add("get_account", CommandKind::Task, [](App& app, const CommandArgs&) {
        return to_outcome(get_account(app), [](const std::optional<Account>& a) {
            return a ? account_to_json(*a) : ordered_json(nullptr);
        });
    });
    table.add("get_notifications", CommandKind::Task, [](App& app, const CommandArgs&) {
        return to_outcome(get_notifications(app), notifications_to_json);
    });
    // The outcome is null whether or not the post succeeded, as report_client_error returns
    // nothing and logs its own failure.
    table.add("report_client_error", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(report, read_report(args));
        report_client_error(app, report);
        return Outcome::null();
    });
    // The command lasts as long as the stream: frames go out through the channel meanwhile, and
    // the result tells how it ended.
    table.add("live_stream", CommandKind::Task, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(id, args.u32("id"));
        ORVEX_ARG(last_event_id, args.optional_string("lastEventId"));
        ORVEX_ARG(channel, args.channel("onFrame"));
        return Outcome::value(live_stream_end_to_json(live_stream(app, id, last_event_id, channel)));
    });
    // The one row added as Now. It takes a mutex and cancels a token, and it has to get through
    // while live_stream is still running for the same id.
    table.add("live_close", CommandKind::Now, [](App& app, const CommandArgs& args) {
        ORVEX_ARG(id, args.u32("id"));
        live_close(app, id);
        return Outcome::null();
    });
}

}  // namespace orvex
