#pragma once
// orvex-invoke (or another program) driven line by line, in a private D-Bus session with a Secret
// Service keyring of its own (kept in the HOME given), so a test can sign in
// for real without touching any other test's keyring.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvex::test {

class InvokeProcess {
public:
    // `args` empty: the request-line mode. `program` replaces orvex-invoke when given.
    InvokeProcess(const std::filesystem::path& home, const std::vector<std::string>& args = {},
                  const std::string& program = {});
    ~InvokeProcess();
    InvokeProcess(const InvokeProcess&) = delete;
    InvokeProcess& operator=(const InvokeProcess&) = delete;

    void send(const nlohmann::ordered_json& line);
    // The next output line for which `wanted` holds (earlier ones are kept in
    // lines()); nothing when the output ends or `timeout` passes first.
    std::optional<nlohmann::ordered_json> next(const std::function<bool(const nlohmann::ordered_json&)>& wanted,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Closes standard input and waits for the exit code.
    int finish();
    const std::vector<nlohmann::ordered_json>& lines() const { return lines_; }
    // Output that is not JSON (another program's), line by line.
    const std::vector<std::string>& text() const { return text_; }

    // Whether this machine can run a private session bus with a keyring.
    static bool available();

private:
    bool read_more(std::chrono::steady_clock::time_point until);

    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<nlohmann::ordered_json> lines_;
    std::vector<std::string> text_;
    std::size_t consumed_ = 0;
};

}  // namespace orvex::test
