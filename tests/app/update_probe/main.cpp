// orvex-update-probe: the core with a given update key and endpoint, for the
// end-to-end test of self-update. It checks through the dispatcher, waits for the
// download to verify, then installs: on success this process becomes the new
// program. Events print as orvex-invoke prints them.
//
//   orvex-update-probe KEY ENDPOINT [--cacert FILE] [--connect-to HOST:PORT:ADDR:PORT]...
//
// Exit codes: 2 usage, 3 the update never became ready, 1 the install failed
// (its reply is printed); on success the new program's own exit code.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/app.hpp"
#include "compose/build_core.hpp"
#include "compose/command_table.hpp"
#include "core/dispatcher.hpp"
#include "service/transport_overrides.hpp"

using namespace orvex;

namespace {

class WaitingEvents final : public EventSink {
public:
    void emit(const std::string& event, const ordered_json& payload) override {
        ordered_json line = {{"event", event}, {"payload", payload}};
        std::lock_guard l(m_);
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
        if (event == "updater://status" && (payload["phase"] == "ready" || payload["phase"] == "error")) {
            final_phase_ = payload["phase"].get<std::string>();
            cv_.notify_all();
        }
    }
    bool send_channel(std::uint64_t, const ordered_json&) override { return false; }

    std::string wait_final() {
        std::unique_lock l(m_);
        cv_.wait_for(l, std::chrono::minutes(2), [&] { return !final_phase_.empty(); });
        return final_phase_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::string final_phase_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return 2;
    TransportOverrides transport;
    for (std::size_t i = 2; i < args.size();) {
        auto taken = take_transport_option(args, i, transport);
        if (!taken || !*taken) return 2;
    }
    WaitingEvents events;
    TaskPool tasks;
    LogOptions log_options;
    log_options.console = stderr;
    Logger log(std::move(log_options));

    CoreHost host;
    host.config = build_app_context();
    host.config.update_public_key = args[0];
    host.config.plugins["updater"]["endpoints"] = ordered_json::array({args[1]});
    host.platform.env = system_environment();
    host.log = &log;
    host.events = &events;
    host.tasks = &tasks;
    host.exit = [](int code) { ::_exit(code); };
    host.transport = std::move(transport);
    auto app = build_core(std::move(host));
    if (!app) {
        std::fprintf(stderr, "cannot build the core: %s\n", app.error().message().c_str());
        return 1;
    }
    const CommandTable table = build_command_table();
    auto run = [&](const std::string& command) {
        std::optional<Reply> reply;
        invoke_handler(**app, table, command, ordered_json::object(), [&](Reply r) { reply = std::move(r); });
        return reply;
    };
    run("check_for_update");
    if (events.wait_final() != "ready") ::_exit(3);
    auto reply = run("install_update");
    std::printf("%s\n", reply ? reply->payload.c_str() : "no reply");
    std::fflush(stdout);
    ::_exit(1);
}
