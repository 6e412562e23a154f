#pragma once
// Helpers shared by the tests: temp folders, file writers, fakes of the platform
// and a core built on them.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "core/dispatcher.hpp"
#include "support/fake_credential_store.hpp"
#include "support/fake_program_image.hpp"
#include "support/fault_file_system.hpp"

namespace orvex::test {

// A fresh folder removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_text(const std::filesystem::path& path);

class RecordingEvents final : public EventSink {
public:
    struct Event {
        std::string name;
        ordered_json payload;
    };
    void emit(const std::string& event, const ordered_json& payload) override;
    bool send_channel(std::uint64_t channel, const ordered_json& frame) override;
    // Channels whose page is gone: their frames are refused.
    void close_channel(std::uint64_t channel);
    std::vector<Event> events() const;
    // Runs on the emitting thread after each event is recorded, so a test can act at
    // an exact point of an operation (cancel it after its second file, say). Set it
    // before the events it watches can come.
    std::function<void(const Event&)> on_emit;
    // Frames sent to one channel, in order.
    std::vector<ordered_json> frames(std::uint64_t channel) const;

private:
    mutable std::mutex m_;
    std::vector<Event> events_;
    std::map<std::uint64_t, std::vector<ordered_json>> frames_;
    std::set<std::uint64_t> closed_;
};

class RecordingOpener final : public Opener {
public:
    OpenResult open_url(const std::string& url) override;
    OpenResult open_path(const std::filesystem::path& path) override;
    OpenResult reveal(const std::filesystem::path& item) override;
    std::vector<std::string> opened() const;
    // When set, every call fails with this text.
    std::optional<std::string> failure;

private:
    mutable std::mutex m_;
    std::vector<std::string> opened_;
};

struct TestCoreOptions {
    std::map<std::string, std::string, std::less<>> extra_env;
    // Written to settings.json as siteUrl before the core starts.
    std::optional<std::string> site_url;
    // Never the real keyring: tests share one session bus.
    std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();
    std::shared_ptr<RandomSource> random = make_system_random();
    std::shared_ptr<DesktopShell> shell = std::make_shared<HeadlessShell>();
    // The real calls unless a test injects failures.
    std::shared_ptr<FaultFileSystem> fs = std::make_shared<FaultFileSystem>();
    LogLevel log_level = LogLevel::Info;
    // Self-update never touches the test program: installs land here unless a test gives another.
    std::shared_ptr<ProgramImage> program = std::make_shared<FakeProgramImage>();
    // Changes the compiled-in configuration before the core starts (an update key, say).
    std::function<void(AppConfiguration&)> configure;
    // The download client's extra CA and connect-to entries (a loopback HTTPS CDN).
    TransportOverrides transport;
};

// A core whose HOME and XDG folders live in a temp folder.
class TestCore {
public:
    TestCore();
    explicit TestCore(std::map<std::string, std::string, std::less<>> extra_env);
    explicit TestCore(TestCoreOptions options);
    // Waits for background tasks (a sign-in exchange, say): they use the core.
    ~TestCore();

    const std::filesystem::path& home() const { return home_.path(); }
    App& app() { return *app_; }
    RecordingEvents& events() { return events_; }
    RecordingOpener& opener() { return *opener_; }
    FakeCredentialStore& credentials() { return *credentials_; }
    FaultFileSystem& fs() { return *fs_; }
    std::vector<std::string> log_lines() const;
    int exit_code() const { return exit_code_; }

    // Runs a command through the dispatcher and waits for its reply.
    Reply call(const std::string& name, ordered_json args = ordered_json::object());
    // The reply's payload parsed back.
    static ordered_json payload(const Reply& r);

private:
    TempDir home_;
    RecordingEvents events_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::shared_ptr<FakeCredentialStore> credentials_;
    std::shared_ptr<FaultFileSystem> fs_;
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_lines_;
    std::unique_ptr<Logger> log_;
    TaskPool tasks_;
    std::unique_ptr<App> app_;
    CommandTable table_;
    int exit_code_ = -1;
};

}  // namespace orvex::test

namespace orvex::test {

struct ProcessResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the developer tool (path from ORVEX_INVOKE) with HOME set to `home`, the
// arguments given, `input` on its standard input and the variables of `env` set.
ProcessResult run_invoke(const std::filesystem::path& home, const std::vector<std::string>& args,
                         const std::string& input = "",
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// The lines of a text, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace orvex::test
