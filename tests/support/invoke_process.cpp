/*
 * Starts a program in a private D-Bus session with an unlocked keyring and exchanges lines with it
 * over two pipes. send writes one JSON line; next and finish pull output through read_more, which
 * sorts complete lines into lines_ when they parse as JSON and text_ otherwise. consumed_ marks
 * how far next has searched. finish closes the program's input, drains its output and reaps it,
 * and the destructor does the same after a SIGTERM if that has not happened yet.
 */
#include "support/invoke_process.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvex::test {

namespace {

// Unlocking first matters: a locked keyring would wait for a password prompt.
constexpr const char* kSessionScript =
    "eval \"$(printf orvex-test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)\"; exec \"$@\"";

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    std::size_t start = 0;
    // For "/bin:/usr/bin" the first colon is at 4, giving "/bin" and a new start of 5. `<=` admits
    // the empty entry after a trailing colon, which is then skipped like other empty entries.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool InvokeProcess::available() {
    // ORVEX_INVOKE must be set even for tests that pass a program of their own.
    return std::getenv("ORVEX_INVOKE") && on_path("dbus-run-session") && on_path("gnome-keyring-daemon");
}

InvokeProcess::InvokeProcess(const std::filesystem::path& home, const std::vector<std::string>& args,
                             const std::string& program) {
    const char* invoke = std::getenv("ORVEX_INVOKE");
    if (program.empty() && !invoke) throw std::runtime_error("ORVEX_INVOKE is not set");
    const std::string tool = program.empty() ? std::string(invoke) : program;
    std::filesystem::create_directories(home / "run");
    // This becomes XDG_RUNTIME_DIR, which must be open to its owner alone.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    int to_child[2], from_child[2];
    // The dup2 copies on 0 and 1 lose the close-on-exec flag and survive; the originals close.
    // Otherwise the program would hold a write end of its own input and never see it end.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);  // its own group, so a failed test can end the bus and keyring with it
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("GNOME_KEYRING_CONTROL");
        // The second "sh" becomes $0 of the script, so tool and args form "$@", which the script
        // finally execs.
        std::vector<std::string> argv_text = {"dbus-run-session", "--", "sh", "-c", kSessionScript, "sh", tool};
        for (const auto& a : args) argv_text.push_back(a);
        std::vector<char*> argv;
        // The pointers refer into argv_text, so it must be complete before they are taken and must
        // not grow after.
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("dbus-run-session", argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
}

InvokeProcess::~InvokeProcess() {
    // pid_ is positive only until finish has reaped the child, so a process id that may since have
    // been reused is not signalled.
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        finish();
    }
    if (out_ >= 0) ::close(out_);
}

void InvokeProcess::send(const nlohmann::ordered_json& line) {
    // dump() escapes newlines inside strings, so the one added here is the only one and ends the
    // request.
    std::string text = line.dump() + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text; `done` marks where the next write resumes.
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("orvex-invoke stopped reading");
        done += static_cast<std::size_t>(n);
    }
}

// Does at most one read. False can mean that time ran out, the output ended or a call failed;
// callers treat these alike.
bool InvokeProcess::read_more(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    // One chunk may hold several lines or part of one. After {"a":1}, a newline and {"b" the first
    // is delivered and {"b" waits in buffer_ for the rest.
    while ((end = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        // Without exceptions a bad line comes back as a discarded value. A bare 42 is valid JSON
        // and goes to lines_.
        auto parsed = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) text_.push_back(std::move(line));
        else lines_.push_back(std::move(parsed));
        buffer_.erase(0, end + 1);
    }
    return true;
}

std::optional<nlohmann::ordered_json> InvokeProcess::next(const std::function<bool(const nlohmann::ordered_json&)>& wanted,
                                                          std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Lines already parsed are tried before reading more. Those passed over, and the one
        // returned, are not offered to a later call.
        for (; consumed_ < lines_.size(); ++consumed_) {
            if (wanted(lines_[consumed_])) return lines_[consumed_++];
        }
        if (!read_more(until)) return std::nullopt;
    }
}

int InvokeProcess::finish() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    // Draining comes before waitpid because a child blocked on a full pipe would never exit. Each
    // pass gets a new 60 s, so the bound is on silence, not on the whole wait.
    while (read_more(std::chrono::steady_clock::now() + std::chrono::seconds(60))) {
    }
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // -1 stands for a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvex::test
