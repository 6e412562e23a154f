/*
 * Tests how settings are read, saved and guarded. load_settings does not fail outwardly: a file it
 * cannot use gives the defaults and one warning, which the tests catch through the logger's
 * capture callback. save_settings is run from forked processes that save at the same time or are
 * killed midway, after which the file must still parse, and its output is compared with exact
 * text. The last test covers RwLocked, where a waiting writer keeps new readers out.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/site_origin.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::TempDir;
using json = nlohmann::ordered_json;

struct LoadCase {
    const char* name;
    const char* file;  // nullptr: no file
    // True when the whole file is rejected, which must give the defaults and exactly one warning.
    // False means that nothing is logged, even where a value was clamped or replaced.
    bool corrupt;
    std::function<void(Settings&)> expect;  // changes from the defaults
};

TEST(SettingsLoadTest, FileContentsGiveTheseSettings) {
    // The cases hold plain pointers into these strings, so the strings must outlive the table.
    // Nesting this deep has to end as a parse error and not exhaust the stack.
    static const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    static const std::string deep_objects = [] {
        std::string text;
        // 13 bytes for each opening and one for each closing brace, with "[]" in the middle, make
        // 840,002 bytes. That is below the cap of 1,048,576, so the depth is what gets the file
        // rejected and not its size.
        for (int i = 0; i < 60'000; ++i) text += "{\"favorites\":";  // within the size cap
        return text + "[]" + std::string(60'000, '}');
    }();
    // A value of the right type but out of range is mended alone: concurrency 40 becomes 16 and 0
    // becomes 1. A value that does not fit the type, such as 300, -1 or 4.0, rejects the whole
    // file, and the valid tf2Path beside the 300 is lost with it. A site that is not accepted
    // falls back by itself and leaves the other fields alone.
    const std::vector<LoadCase> cases = {
        {"nested 100,000 deep", deep.c_str(), true, [](Settings&) {}},
        {"objects nested 60,000 deep", deep_objects.c_str(), true, [](Settings&) {}},
        {"missing file", nullptr, false, [](Settings&) {}},
        {"empty object", "{}", false, [](Settings&) {}},
        {"concurrency clamped high", R"({"concurrency": 40})", false, [](Settings& s) { s.concurrency = 16; }},
        {"concurrency clamped low", R"({"concurrency": 0})", false, [](Settings& s) { s.concurrency = 1; }},
        {"concurrency above u8", R"({"concurrency": 300, "tf2Path": "/games/tf"})", true, [](Settings&) {}},
        {"concurrency negative", R"({"concurrency": -1})", true, [](Settings&) {}},
        {"concurrency float", R"({"concurrency": 4.0})", true, [](Settings&) {}},
        {"favourite without name", R"({"favorites": [{"address": "a:1"}]})", true, [](Settings&) {}},
        {"duplicate key", R"({"closeToTray": true, "closeToTray": false})", true, [](Settings&) {}},
        {"byte-order mark", "\xEF\xBB\xBF{}", true, [](Settings&) {}},
        {"trailing text", "{} {}", true, [](Settings&) {}},
        {"not an object", "42", true, [](Settings&) {}},
        {"null launch options", R"({"launchOptions": null})", true, [](Settings&) {}},
        {"unknown keys skipped",
         R"({"theme": "dark", "closeToTray": false, "favorites": [{"address": "a:1", "name": "A", "x": 1}]})", false,
         [](Settings& s) {
             s.closeToTray = false;
             s.favorites = {{"a:1", "A"}};
         }},
        {"rejected site falls back alone", R"({"siteUrl": "http://example.com", "launchOptions": "-novid"})", false,
         [](Settings& s) { s.launchOptions = "-novid"; }},
        {"site reduced to its origin", R"({"siteUrl": "  https://Example.COM:443/path?q  "})", false,
         [](Settings& s) { s.siteUrl = "https://example.com"; }},
        {"array form with defaults after", R"([null, "-x", 2])", false,
         [](Settings& s) {
             // In the array form position stands for the key, in the order of the saved file: null
             // is tf2Path, "-x" launchOptions and 2 concurrency. The fields after the end keep
             // their defaults.
             s.launchOptions = "-x";
             s.concurrency = 2;
         }},
        {"favourite as a pair", R"({"favorites": [["b:2", "B"]]})", false,
         [](Settings& s) { s.favorites = {{"b:2", "B"}}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto path = dir / "settings.json";
        if (c.file) test::write_file(path, c.file);
        std::vector<std::string> lines;
        LogOptions options;
        options.capture = [&](std::string_view l) { lines.emplace_back(l); };
        Logger log(std::move(options));
        // Each case states only its differences, so a changed default does not need an edit in
        // every row.
        Settings expected = default_settings();
        c.expect(expected);
        EXPECT_EQ(load_settings(path, log), expected);
        if (c.corrupt) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("[orvex_desktop_lib::settings][WARN] settings file is corrupt ("), std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find("line 1 column"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("); using defaults"), std::string::npos);
        } else {
            // The streamed lines[0] is evaluated only when the check fails, and then the list has
            // an element.
            EXPECT_TRUE(lines.empty()) << lines[0];
        }
        // Loading never writes.
        if (!c.file) {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

TEST(SettingsLoadTest, UnreadableFileWarnsAndUsesDefaults) {
    TempDir dir;
    std::filesystem::create_directory(dir / "settings.json");  // reading a folder fails
    std::vector<std::string> lines;
    LogOptions options;
    options.capture = [&](std::string_view l) { lines.emplace_back(l); };
    Logger log(std::move(options));
    EXPECT_EQ(load_settings(dir / "settings.json", log), default_settings());
    ASSERT_EQ(lines.size(), 1u);
    // The text in brackets is the system's own message for reading a directory.
    EXPECT_NE(lines[0].find("cannot read settings (Is a directory); using defaults"), std::string::npos) << lines[0];
}

// load_settings on a thread of its own, so a read that never ends fails the test
// instead of holding it; `unblock` is how the test ends such a read.
std::optional<Settings> load_soon(const std::filesystem::path& path, Logger& log, const std::function<void()>& unblock) {
    // The task borrows path and log by reference, so this function must not return before the task
    // has ended.
    auto loading = std::async(std::launch::async, [&] { return load_settings(path, log); });
    if (loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return loading.get();
    unblock();
    // Wait for the released read to finish. Its result is dropped, because a read that needed help
    // counts as a failure and is reported as nullopt.
    loading.wait();
    return std::nullopt;
}

TEST(SettingsLoadTest, OnlyARegularFileUpToTheCapIsRead) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* warning;  // nullptr: read as settings
    };
    // Spaces after the closing brace are valid JSON, so the padded text still parses at exactly
    // the cap. One more space changes nothing but the size, which isolates the limit.
    const std::string padded_to_cap = [] {
        std::string text = R"({"launchOptions": "-novid"})";
        return text + std::string(kMaxSettingsBytes - text.size(), ' ');
    }();
    // The type is judged after following a link: a link to a regular file is read, one to a device
    // is refused. A FIFO must be refused without waiting for a writer, and /dev/zero would never
    // reach an end.
    const Case cases[] = {
        {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "[WARN] cannot read settings (not a regular file); using defaults"},
        {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "[WARN] cannot read settings (not a regular file); using defaults"},
        {"a 50 MB string",
         [](const auto& p) { test::write_file(p, R"({"launchOptions": ")" + std::string(50'000'000, 'x') + "\"}"); },
         "[WARN] settings file is corrupt (larger than 1048576 bytes); using defaults"},
        {"one byte over the cap", [&](const auto& p) { test::write_file(p, padded_to_cap + " "); },
         "[WARN] settings file is corrupt (larger than 1048576 bytes); using defaults"},
        {"exactly the cap", [&](const auto& p) { test::write_file(p, padded_to_cap); }, nullptr},
        {"a link to a regular file", [&](const auto& p) {
             // The link target is relative and resolves against the link's own folder, which is
             // why real.json is written beside it.
             test::write_file(p.parent_path() / "real.json", R"({"launchOptions": "-novid"})");
             std::filesystem::create_symlink("real.json", p);
         }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "settings.json";
        c.make(path);
        std::vector<std::string> lines;
        LogOptions options;
        options.capture = [&](std::string_view l) { lines.emplace_back(l); };
        Logger log(std::move(options));
        auto loaded = load_soon(path, log, [&] {
            // Only a FIFO can hold the read: a writer that comes and goes releases it.
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails when no reader has the FIFO open, so there may
            // be nothing to close.
            if (fd >= 0) ::close(fd);
        });
        ASSERT_TRUE(loaded) << "the read did not end";
        Settings expected = default_settings();
        if (!c.warning) expected.launchOptions = "-novid";
        EXPECT_EQ(*loaded, expected);
        if (c.warning) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// Settings that differ in length, so a file mixed from two saves does not read back.
Settings numbered_settings(int n) {
    Settings s = default_settings();
    s.launchOptions = "-n " + std::to_string(n);
    // The list has (n % 7) * 200 entries: 1,200 for n = 6 and none for n = 7. A short save
    // therefore follows a long one regularly, and leftovers of the longer text would break the
    // JSON.
    for (int i = 0; i < n % 7 * 200; ++i) s.favorites.push_back({"10.0.0." + std::to_string(i) + ":27015", "Server"});
    return s;
}

// Saves in a loop in a child process; its exit code is the number of failed saves (at most 100).
pid_t start_saver(const std::filesystem::path& path, int first, int saves) {
    pid_t pid = ::fork();
    // The child must not return into the test. It leaves through _exit, which skips the exit
    // handlers and buffered output copied from the parent. Its count is capped because an exit
    // status keeps only 8 bits, so 256 failures would read as 0. A negative `saves` loops until
    // the process is killed.
    if (pid == 0) {
        int failed = 0;
        for (int i = 0; saves < 0 || i < saves; ++i)
            if (!save_settings(path, numbered_settings(first + i))) ++failed;
        ::_exit(std::min(failed, 100));
    }
    return pid;
}

// Waits for the child to end and collects it, so call it once for each process. A child ended by a
// signal has no exit code and gives -1, as does a failed wait.
int exit_code_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SettingsFileTest, TwoProcessesSavingAtOnceNeverCorruptTheFile) {
    TempDir dir;
    const auto path = dir / "settings.json";
    // Puts a valid file in place before the writers start, so a read finds settings even if
    // neither has saved yet.
    ASSERT_TRUE(save_settings(path, numbered_settings(0)));
    // The two writers use separate ranges, 1 to 300 and 1001 to 1300, so their launch options
    // never match.
    pid_t a = start_saver(path, 1, 300);
    pid_t b = start_saver(path, 1001, 300);
    int reads = 0, bad_reads = 0;
    std::string bad_text;
    while (true) {
        int status = 0;
        // Read until both writers are done; waitpid only peeks here.
        bool a_running = ::waitpid(a, &status, WNOHANG | WNOWAIT) == 0;
        bool b_running = ::waitpid(b, &status, WNOHANG | WNOWAIT) == 0;
        if (!a_running && !b_running) break;
        const std::string text = test::read_text(path);
        ++reads;
        if (!parse_settings(text)) {
            ++bad_reads;
            bad_text = text.substr(0, 80);
        }
    }
    // Zero means that all 300 saves succeeded: a writer must not fail because the other one is
    // saving too.
    EXPECT_EQ(exit_code_of(a), 0) << "failed saves";
    EXPECT_EQ(exit_code_of(b), 0) << "failed saves";
    EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads, e.g. \"" << bad_text << "\"";
    EXPECT_TRUE(parse_settings(test::read_text(path)));
}

// The same file is carried through all 100 rounds, so each round starts from whatever the kills
// before it left behind.
TEST(SettingsFileTest, KillingTwoSavingProcessesLeavesAValidFile) {
    TempDir dir;
    const auto path = dir / "settings.json";
    ASSERT_TRUE(save_settings(path, numbered_settings(0)));
    // A fixed seed gives the same series of delays on every run, though where each kill lands
    // still depends on scheduling.
    std::minstd_rand random(7);
    int broken = 0;
    for (int round = 0; round < 100; ++round) {
        pid_t a = start_saver(path, round * 10, -1);
        pid_t b = start_saver(path, round * 10 + 5, -1);
        // Between 0 and 4,999 microseconds, so the kills fall at different points, from before the
        // first save to well into the loop.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
        ::kill(a, SIGKILL);
        ::kill(b, SIGKILL);
        // The result is ignored, since a killed child gives -1. The call is needed to be sure that
        // the process is gone before the file is read, and to leave no zombie behind.
        exit_code_of(a);
        exit_code_of(b);
        const std::string text = test::read_text(path);
        if (!parse_settings(text)) ++broken;
    }
    EXPECT_EQ(broken, 0) << "rounds that left settings.json empty or corrupt";
}

TEST(SettingsFileTest, SavedFormMatchesTheGoldenText) {
    TempDir dir;
    Settings s = default_settings();
    ASSERT_TRUE(save_settings(dir / "settings.json", s));
    std::string defaults = test::read_text(dir / "settings.json");
    // Fixes the key order, the two-space indent and the missing line end after the last brace.
    // Unset values are written out too: tf2Path as null and favorites as an empty list.
    EXPECT_EQ(defaults, "{\n"
                        "  \"tf2Path\": null,\n"
                        "  \"launchOptions\": \"\",\n"
                        "  \"concurrency\": 4,\n"
                        "  \"autoUpdateContent\": true,\n"
                        "  \"closeToTray\": true,\n"
                        "  \"siteUrl\": \"" + default_site_url() + "\",\n"
                        "  \"favorites\": []\n"
                        "}");
    s.tf2Path = "/games/Team \"Fortress\"\\2";
    // The tab must come out as the escape \t, while the accented letter stays as plain UTF-8.
    s.launchOptions = "-novid\t\u00e9";
    s.favorites = {{"a.example:27015", "A"}, {"b:1", "B"}};
    ASSERT_TRUE(save_settings(dir / "settings.json", s));
    EXPECT_EQ(test::read_text(dir / "settings.json"),
              "{\n"
              "  \"tf2Path\": \"/games/Team \\\"Fortress\\\"\\\\2\",\n"
              "  \"launchOptions\": \"-novid\\t\u00e9\",\n"
              "  \"concurrency\": 4,\n"
              "  \"autoUpdateContent\": true,\n"
              "  \"closeToTray\": true,\n"
              "  \"siteUrl\": \"" + default_site_url() + "\",\n"
              "  \"favorites\": [\n"
              "    {\n"
              "      \"address\": \"a.example:27015\",\n"
              "      \"name\": \"A\"\n"
              "    },\n"
              "    {\n"
              "      \"address\": \"b:1\",\n"
              "      \"name\": \"B\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // Reading the text back must give equal settings, so the escapes are undone exactly.
    EXPECT_EQ(load_settings(dir / "settings.json", Logger::discard()), s);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(SettingsFileTest, PathThatIsNotUtf8IsAJsonErrorAndWritesNothing) {
    TempDir dir;
    Settings s = default_settings();
    // The byte FF cannot occur in UTF-8, although a POSIX path may contain it. JSON has no way to
    // hold it, so the save must report an error instead of altering the path.
    s.tf2Path = std::string("/games/\xFF");
    auto r = save_settings(dir / "settings.json", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid JSON: path contains invalid UTF-8 characters");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(SettingsLockTest, ReaderTryFailsWhileAWriterHoldsOrWaits) {
    RwLocked<int> value(1);
    {
        // Held to the end of this block, so try_read has to fail at once instead of waiting.
        auto w = value.write();
        EXPECT_FALSE(value.try_read().has_value());
    }
    // This read guard keeps the writer thread blocked until it is released near the end of the
    // test.
    auto r = value.read();
    std::atomic<bool> writer_started{false}, writer_done{false};
    std::thread writer([&] {
        writer_started = true;
        auto w = value.write();
        writer_done = true;
    });
    while (!writer_started) std::this_thread::yield();
    // Once the writer waits, new readers are refused rather than starving it.
    bool refused = false;
    // writer_started is set just before write() is called, so the first attempts may still
    // succeed. Up to 1,000 tries with a 1 ms pause give the writer time to start waiting.
    for (int i = 0; i < 1000 && !refused; ++i) {
        auto attempt = value.try_read();
        refused = !attempt.has_value();
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A plain expectation, because returning here would destroy a thread that has not been joined
    // and end the program.
    EXPECT_TRUE(refused);
    EXPECT_FALSE(writer_done);
    { auto release = std::move(r); }
    // Can return only because the read guard has been released; joining while it was held would
    // hang.
    writer.join();
    EXPECT_TRUE(writer_done);
}

}  // namespace
}  // namespace orvex
