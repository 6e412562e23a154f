// orvex-invoke: runs the core's commands without a window, for tests and scripts.
//
//   orvex-invoke [OPTIONS] COMMAND [ARGS_JSON]   one command, one reply line; exit 0, 1, or 2 (usage)
//   orvex-invoke [OPTIONS]                       JSON request lines on standard input, replies as they finish
//
// OPTIONS, before the command, point the download and update clients at a test
// server: --cacert FILE trusts its authority besides the system's, and
// --connect-to HOST:PORT:ADDR:PORT (repeatable) sends a host's connections there.
//
// Events print as {"event":..,"payload":..}, channel frames as {"channel":..,"frame":..};
// what the core would open prints as {"open":..}. The stored session is restored first,
// so commands run signed in as the window would; on standard input a line
// {"link":"orvex-desktop://auth?..."} arrives as a second launch's sign-in link would.
// A request line longer than 1 MiB is refused as unreadable, and the lines after it are
// still answered.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>


#include "account/session.hpp"
#include "account/startup.hpp"
#include "app/app.hpp"
#include "app/core_host.hpp"
#include "compose/build_core.hpp"
#include "compose/command_table.hpp"
#include "core/dispatcher.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "platform/process_end.hpp"
#include "service/transport_overrides.hpp"

using namespace orvex;

namespace {

class LineWriter {
public:
    void write(const std::string& line) {
        std::lock_guard l(m_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_;
};

class PrintingEvents final : public EventSink {
public:
    explicit PrintingEvents(LineWriter& out) : out_(out) {}
    void emit(const std::string& event, const ordered_json& payload) override {
        ordered_json line = ordered_json::object();
        line["event"] = event;
        line["payload"] = payload;
        out_.write(line.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    }
    bool send_channel(std::uint64_t channel, const ordered_json& frame) override {
        ordered_json line = ordered_json::object();
        line["channel"] = channel;
        line["frame"] = frame;
        out_.write(line.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
        return true;
    }

private:
    LineWriter& out_;
};

class PrintingOpener final : public Opener {
public:
    explicit PrintingOpener(LineWriter& out) : out_(out) {}
    OpenResult open_url(const std::string& url) override { return print("open", url); }
    OpenResult open_path(const std::filesystem::path& p) override {
        return print("open", lossy_utf8(p.native()));
    }
    OpenResult reveal(const std::filesystem::path& p) override {
        return print("reveal", lossy_utf8(p.native()));
    }

private:
    OpenResult print(const char* key, const std::string& what) {
        ordered_json line = ordered_json::object();
        line[key] = what;
        out_.write(line.dump());
        return {};
    }
    LineWriter& out_;
};

std::string reply_line(const Reply& r, const ordered_json* id) {
    std::string line = "{";
    if (id) line += "\"id\":" + id->dump() + ",";
    line += r.ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"error\":";
    line += r.payload;
    line += "}";
    return line;
}

// A request line is read up to this many bytes; a longer one is refused without being
// held, so one endless line cannot take the memory of the process.
constexpr std::size_t kMaxRequestLineBytes = 1024 * 1024;

enum class LineRead { Line, TooLong, End };

// The next line of `in` without its newline; the bytes past the cap are skipped.
LineRead read_request_line(std::istream& in, std::string& line) {
    line.clear();
    std::streambuf& source = *in.rdbuf();
    bool any = false;
    bool too_long = false;
    for (int c = source.sbumpc(); c != std::char_traits<char>::eof(); c = source.sbumpc()) {
        any = true;
        if (c == '\n') break;
        if (line.size() < kMaxRequestLineBytes) line.push_back(static_cast<char>(c));
        else too_long = true;
    }
    if (!any) return LineRead::End;
    return too_long ? LineRead::TooLong : LineRead::Line;
}

// The refusal of a request line that names no command to run; `id` is the line's
// own when it has one, else null.
std::string invalid_request_reply(const std::string& why, const ordered_json& id = nullptr) {
    return reply_line({false, ordered_json("invalid request line: " + why).dump()}, &id);
}

int usage() {
    std::fputs("usage: orvex-invoke [--cacert FILE] [--connect-to HOST:PORT:ADDR:PORT]... [COMMAND [ARGS_JSON]]\n", stderr);
    std::fputs(kTransportOptionsUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all_args(argv + 1, argv + argc);
    TransportOverrides transport;
    std::size_t next = 0;
    while (true) {
        auto taken = take_transport_option(all_args, next, transport);
        if (!taken) {
            std::fprintf(stderr, "orvex-invoke: %s\n", taken.error().c_str());
            return usage();
        }
        if (!*taken) break;
    }
    const std::vector<std::string> positional(all_args.begin() + static_cast<std::ptrdiff_t>(next), all_args.end());
    if (positional.size() > 2 || (!positional.empty() && positional[0].starts_with("--"))) return usage();
    LineWriter out;
    PrintingEvents events(out);
    TaskPool tasks;
    std::atomic<int> exit_requested{-1};

    auto env = system_environment();
    AppConfiguration config = build_app_context();
    AppPaths paths = resolve_app_paths(env, config.identifier);
    LogOptions log_options;
    log_options.console = stderr;
    log_options.file = host_log_file(config, paths);
    log_options.target_levels = {{"curl", LogLevel::Warn}};
    Logger log(std::move(log_options));

    HostHooks hooks;
    hooks.opener = std::make_shared<PrintingOpener>(out);
    hooks.events = &events;
    hooks.tasks = &tasks;
    hooks.exit = [&](int code) { exit_requested = code; };
    hooks.transport = std::move(transport);
    auto app = build_core(system_core_host(std::move(config), env, log, std::move(hooks)));
    if (!app) {
        std::fprintf(stderr, "Orvex Desktop failed to start: %s\n", app.error().message().c_str());
        return 1;
    }
    const CommandTable table = build_command_table();

    if (!positional.empty()) {
        // One command prints one reply line: the session is used, its start-up event not printed.
        restore_session(**app);
        ordered_json command_args = ordered_json::object();
        if (positional.size() == 2) {
            auto parsed = read_json_strict(positional[1]);
            if (!parsed) {
                std::fprintf(stderr, "orvex-invoke: ARGS_JSON: %s\n", parsed.error().c_str());
                return usage();
            }
            command_args = std::move(parsed->value);
        }
        std::mutex m;
        std::condition_variable cv;
        std::optional<Reply> result;
        bool known = invoke_handler(**app, table, positional[0], std::move(command_args), [&](Reply r) {
            std::lock_guard l(m);
            result = std::move(r);
            cv.notify_all();
        });
        if (!known) result = Reply{false, ordered_json(unknown_command_text(positional[0])).dump()};
        std::unique_lock l(m);
        cv.wait(l, [&] { return result.has_value(); });
        out.write(reply_line(*result, nullptr));
        end_process(exit_requested >= 0 ? exit_requested.load() : (result->ok ? 0 : 1));
    }

    run_startup(**app, {});
    std::string line;
    for (LineRead read; (read = read_request_line(std::cin, line)) != LineRead::End;) {
        if (read == LineRead::TooLong) {
            out.write(invalid_request_reply("longer than " + std::to_string(kMaxRequestLineBytes) + " bytes"));
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = read_json_strict(line);
        if (!parsed || !parsed->value.is_object()) {
            out.write(invalid_request_reply(parsed ? "expected an object" : parsed.error()));
            continue;
        }
        ordered_json request = std::move(parsed->value);
        if (request.contains("link") && !request.contains("cmd")) {
            if (request["link"].is_string()) {
                handle_deep_links(**app, {request["link"].get<std::string>()});
            } else {
                out.write(invalid_request_reply("\"link\" must be a string"));
            }
            continue;
        }
        ordered_json id = request.contains("id") ? request["id"] : ordered_json(nullptr);
        if (!request.contains("cmd") || !request["cmd"].is_string()) {
            out.write(invalid_request_reply("missing \"cmd\"", id));
            continue;
        }
        std::string cmd = request["cmd"].get<std::string>();
        ordered_json args = request.contains("args") ? request["args"] : ordered_json::object();
        bool known = invoke_handler(**app, table, cmd, std::move(args), [&out, id](Reply r) { out.write(reply_line(r, &id)); });
        if (!known) out.write(reply_line({false, ordered_json(unknown_command_text(cmd)).dump()}, &id));
        // quit_app answers at once, so its reply is out when it returns.
        if (exit_requested >= 0) end_process(exit_requested);
    }
    tasks.wait_idle();
    end_process(0);
}
