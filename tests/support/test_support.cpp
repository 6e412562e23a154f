/*
 * Implements the temp folders, recording fakes and core set-up that the tests run on. TestCore
 * writes its settings under a TempDir, hands the recorders, logger and task pool to build_core,
 * and then sends commands through invoke_handler, blocking until the reply comes. The recorders
 * guard their lists with a mutex and return copies, so a test can read them while background tasks
 * still write. run_invoke takes the other route and runs the tool as a separate process with its
 * streams tied to files.
 */
#include "support/test_support.hpp"

#include <condition_variable>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "compose/build_core.hpp"
#include "compose/command_table.hpp"

namespace orvex::test {

// create_directory returns false for a folder that already exists, so a name clash leads to
// another random name and never to sharing a folder. After 100 failed tries the constructor
// throws.
TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto candidate = base / ("orvex-test-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temp folder");
}

TempDir::~TempDir() {
    // The error_code overloads keep filesystem errors from throwing out of the destructor.
    std::error_code ec;
    // Tests may leave read-only folders behind; give write access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Access is added while the iterator stands on the folder, before the next increment tries
        // to descend into it.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void RecordingEvents::emit(const std::string& event, const ordered_json& payload) {
    {
        // The lock ends before on_emit runs. The mutex is not recursive, so a callback that calls
        // events() or causes another emit would deadlock if it were still held.
        std::lock_guard l(m_);
        events_.push_back({event, payload});
    }
    if (on_emit) on_emit(Event{event, payload});
}

// A refused frame is not recorded, while frames sent before the channel closed stay readable
// through frames().
bool RecordingEvents::send_channel(std::uint64_t channel, const ordered_json& frame) {
    std::lock_guard l(m_);
    if (closed_.contains(channel)) return false;
    frames_[channel].push_back(frame);
    return true;
}

void RecordingEvents::close_channel(std::uint64_t channel) {
    std::lock_guard l(m_);
    closed_.insert(channel);
}

std::vector<ordered_json> RecordingEvents::frames(std::uint64_t channel) const {
    std::lock_guard l(m_);
    auto it = frames_.find(channel);
    return it == frames_.end() ? std::vector<ordered_json>{} : it->second;
}

std::vector<RecordingEvents::Event> RecordingEvents::events() const {
    std::lock_guard l(m_);
    return events_;
}

// The URL is recorded before the failure check, so opened() also lists attempts that were answered
// with an error.
OpenResult RecordingOpener::open_url(const std::string& url) {
    std::lock_guard l(m_);
    opened_.push_back(url);
    if (failure) return std::unexpected(OpenFailure{"g-io-error-quark", 1, *failure});
    return {};
}

OpenResult RecordingOpener::open_path(const std::filesystem::path& path) {
    return open_url(path.string());
}

// The "reveal:" prefix tells a revealed item from an opened path, since both end up in the same
// list.
OpenResult RecordingOpener::reveal(const std::filesystem::path& item) {
    return open_url("reveal:" + item.string());
}

std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard l(m_);
    return opened_;
}

TestCore::TestCore() : TestCore(TestCoreOptions{}) {}

TestCore::TestCore(std::map<std::string, std::string, std::less<>> extra_env)
    : TestCore([&] {
          TestCoreOptions setup;
          setup.extra_env = std::move(extra_env);
          return setup;
      }()) {}

// The settings file must exist before build_core runs. The host gets plain pointers to log_,
// events_ and tasks_, which are declared before app_ and so are destroyed after it; keep that
// member order.
TestCore::TestCore(TestCoreOptions setup) : credentials_(std::move(setup.credentials)), fs_(std::move(setup.fs)) {
    std::map<std::string, std::string, std::less<>> env = {{"HOME", home_.path().string()}};
    // Applied after HOME, so extra_env can replace it. The settings file below still goes under
    // home_.
    for (auto& [k, v] : setup.extra_env) env[k] = v;
    if (setup.site_url) {
        ordered_json settings = ordered_json::object();
        settings["siteUrl"] = *setup.site_url;
        write_file(home_ / ".config/tf.orvex.desktop/settings.json", settings.dump());
    }
    LogOptions options;
    options.level = setup.log_level;
    options.capture = [this](std::string_view line) {
        std::lock_guard l(log_mutex_);
        log_lines_.emplace_back(line);
    };
    log_ = std::make_unique<Logger>(std::move(options));
    CoreHost host;
    host.config = build_app_context();
    // Runs on the finished default configuration and before build_core takes it, so a test changes
    // just the fields it cares about.
    if (setup.configure) setup.configure(host.config);
    host.platform.env = fixed_environment(env);
    host.platform.opener = opener_;
    host.platform.credentials = credentials_;
    host.platform.random = std::move(setup.random);
    host.platform.shell = std::move(setup.shell);
    host.platform.fs = fs_;
    host.platform.program = std::move(setup.program);
    host.log = log_.get();
    host.events = &events_;
    host.tasks = &tasks_;
    host.exit = [this](int code) { exit_code_ = code; };
    host.transport = std::move(setup.transport);
    auto app = build_core(std::move(host));
    if (!app) throw std::runtime_error(app.error().message());
    app_ = std::move(*app);
    table_ = build_command_table();
}

// Waiting here, in the destructor body, lets tasks finish while the members they use still exist.
TestCore::~TestCore() { tasks_.wait_idle(); }

std::vector<std::string> TestCore::log_lines() const {
    std::lock_guard l(log_mutex_);
    return log_lines_;
}

// The reply may come from another thread, and the callback refers to the locals here, so a known
// command must be waited for before returning.
Reply TestCore::call(const std::string& name, ordered_json args) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Reply> reply;
    bool known = invoke_handler(*app_, table_, name, std::move(args), [&](Reply r) {
        // Notifying under the lock matters: otherwise the waiter could see the reply, return and
        // destroy cv before notify_all is called on it.
        std::lock_guard l(m);
        reply = std::move(r);
        cv.notify_all();
    });
    // No reply will come for an unknown name, so waiting would hang. The text is encoded as JSON
    // so that payload() can parse it like other replies.
    if (!known) return Reply{false, ordered_json(unknown_command_text(name)).dump()};
    std::unique_lock l(m);
    cv.wait(l, [&] { return reply.has_value(); });
    return *reply;
}

ordered_json TestCore::payload(const Reply& r) { return ordered_json::parse(r.payload); }

}  // namespace orvex::test

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {

// Files stand in for pipes, so a large output cannot fill a pipe buffer and block the child while
// the parent sits in waitpid.
ProcessResult run_invoke(const std::filesystem::path& home, const std::vector<std::string>& args,
                         const std::string& input, const std::vector<std::pair<std::string, std::string>>& env) {
    const char* tool = std::getenv("ORVEX_INVOKE");
    if (!tool) throw std::runtime_error("ORVEX_INVOKE is not set");
    TempDir io;
    write_file(io / "in", input);
    pid_t pid = ::fork();
    // The child leaves through execv or _exit, and neither runs destructors, so the io folder is
    // removed by the parent alone.
    if (pid == 0) {
        int in = ::open((io / "in").c_str(), O_RDONLY);
        int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errfd = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(errfd, 2);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Set after HOME and the XDG variables are handled, so a test can put an XDG folder back
        // or replace HOME.
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(tool, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, and one whose execv failed gives 127. Both output files
    // are read before io is destroyed.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(io / "out"), read_text(io / "err")};
}

// A final line end adds no empty line, but inner ones stay: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace orvex::test
