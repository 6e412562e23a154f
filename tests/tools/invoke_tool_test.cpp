// End-to-end runs of the developer tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/bounded_work.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::run_invoke;
using test::split_lines;
using json = nlohmann::ordered_json;

TEST(InvokeToolTest, OneCommandPrintsOneLineAndItsExitCode) {
    test::TempDir home;
    auto r = run_invoke(home.path(), {"update_settings", R"({"patch":{"launchOptions":" -novid ","concurrency":9}})"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    auto lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    auto reply = json::parse(lines[0]);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["value"]["launchOptions"], "-novid");

    r = run_invoke(home.path(), {"get_settings"});
    EXPECT_EQ(json::parse(r.out)["value"]["concurrency"], 9);  // the file kept it

    r = run_invoke(home.path(), {"update_settings", R"({"patch":{"launchOptions":"a\nb"}})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(json::parse(r.out)["error"],
              json({{"code", "INVALID"}, {"message", "invalid input: launch options contain control characters"}}));

    EXPECT_EQ(run_invoke(home.path(), {"no_such_command"}).exit_code, 1);
    EXPECT_EQ(run_invoke(home.path(), {"get_settings", "{bad json"}).exit_code, 2);
    r = run_invoke(home.path(), {"quit_app"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":null}\n");
}

// libcurl is opened when first needed, so a missing or broken one is an error the
// program reports, not a loader failure before it starts.
TEST(InvokeToolTest, AnUnusableTransferLibraryEndsTheStartWithItsReason) {
    test::TempDir home;
    test::TempDir libraries;
    test::write_file(libraries / "libcurl.so.4", "not a library");
    auto r = run_invoke(home.path(), {"app_info"}, "", {{"LD_LIBRARY_PATH", libraries.path().string()}});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot set up the HTTP library: cannot open libcurl.so.4: "), std::string::npos) << r.err;
}

TEST(InvokeToolTest, RequestLinesAreAnsweredByIdAndPathsPrintAsOpen) {
    test::TempDir home;
    auto r = run_invoke(home.path(), {},
                        "{\"id\":1,\"cmd\":\"get_settings\",\"args\":{}}\n"
                        "{\"id\":2,\"cmd\":\"app_info\"}\n"
                        "{\"id\":3,\"cmd\":\"open_logs_dir\",\"args\":{}}\n"
                        "{\"id\":4,\"cmd\":\"nope\"}\n"
                        "not json\n");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<json> lines;
    for (const auto& l : split_lines(r.out)) lines.push_back(json::parse(l));
    auto find = [&](const char* key, json value) {
        return std::find_if(lines.begin(), lines.end(), [&](const json& l) { return l.contains(key) && l[key] == value; });
    };
    ASSERT_NE(find("id", 1), lines.end());
    EXPECT_EQ((*find("id", 2))["value"]["platform"], "linux");
    EXPECT_EQ((*find("id", 3))["value"], nullptr);
    EXPECT_EQ((*find("id", 4))["error"], "command nope not found");
    EXPECT_NE(find("open", (home.path() / ".local/share/tf.orvex.desktop/logs").string()), lines.end());
    EXPECT_EQ((*find("id", nullptr))["ok"], false);
    EXPECT_NE(find("event", "auth://changed"), lines.end());  // the start-up session restore
    EXPECT_EQ(lines.size(), 7u);
}

// Every line that names no command to run is refused the same way: the line's own id
// when it has one, else null, and a text that says what was wrong with it.
TEST(InvokeToolTest, RefusedRequestLinesAllHaveOneForm) {
    test::TempDir home;
    auto r = run_invoke(home.path(), {},
                        "[1]\n"
                        "{\"link\":5}\n"
                        "{\"id\":7,\"args\":{}}\n"
                        "{\"cmd\":3}\n");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> refusals;
    for (const auto& l : split_lines(r.out))
        if (l.starts_with("{\"id\":")) refusals.push_back(l);
    EXPECT_EQ(refusals, (std::vector<std::string>{
                            R"({"id":null,"ok":false,"error":"invalid request line: expected an object"})",
                            R"({"id":null,"ok":false,"error":"invalid request line: \"link\" must be a string"})",
                            R"({"id":7,"ok":false,"error":"invalid request line: missing \"cmd\""})",
                            R"({"id":null,"ok":false,"error":"invalid request line: missing \"cmd\""})",
                        }));
}

// Request lines are outside input too: nesting past the readers' limit is refused
// like any unreadable line, and the lines after it are still answered.
TEST(InvokeToolTest, RequestLinesNestedTooDeepAreRefused) {
    test::TempDir home;
    const std::string deep(100'000, '[');
    const std::string prefix = R"({"id":1,"cmd":"get_settings","args":)";
    auto r = run_invoke(home.path(), {}, deep + "\n" + prefix + deep + "\n{\"id\":2,\"cmd\":\"app_info\"}\n");
    EXPECT_EQ(r.exit_code, 0);
    std::vector<json> refused;
    bool answered = false;
    for (const auto& l : split_lines(r.out)) {
        json line = json::parse(l);
        if (line.contains("id") && line["id"] == nullptr) refused.push_back(line["error"]);
        if (line.contains("id") && line["id"] == 2) answered = line["ok"] == true;
    }
    EXPECT_EQ(refused, (std::vector<json>{"invalid request line: recursion limit exceeded at line 1 column 129",
                                          "invalid request line: recursion limit exceeded at line 1 column " +
                                              std::to_string(prefix.size() + 128)}));
    EXPECT_TRUE(answered);
}

// The tool reading request lines from the file `input`, with its peak resident
// memory. Run from this process, which holds nothing large: a child's peak counts
// what it held between fork and exec.
struct ToolRun {
    int exit_code = -1;
    std::vector<json> refused;  // errors of the lines without an id, in order
    std::vector<int> answered;  // ids of the requests answered ok
    std::size_t peak_bytes = 0;
};

ToolRun run_invoke_reading(const std::filesystem::path& home, const std::filesystem::path& input) {
    const char* tool = std::getenv("ORVEX_INVOKE");
    if (!tool) throw std::runtime_error("ORVEX_INVOKE is not set");
    const auto out = input.string() + ".out";
    std::filesystem::create_directories(home);
    pid_t pid = ::fork();
    if (pid == 0) {
        auto redirect = [](const char* path, int flags, int to) {
            const int fd = ::open(path, flags, 0600);
            ::dup2(fd, to);
            ::close(fd);
        };
        redirect(input.c_str(), O_RDONLY, 0);
        redirect(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect("/dev/null", O_WRONLY, 2);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::execl(tool, tool, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ToolRun run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peak_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    for (const auto& l : split_lines(test::read_text(out))) {
        json line = json::parse(l);
        if (!line.contains("id")) continue;
        if (line["id"] == nullptr) run.refused.push_back(line["error"]);
        else if (line["ok"] == true) run.answered.push_back(line["id"].get<int>());
    }
    return run;
}

// A request line is read up to 1 MiB. A longer one is refused as unreadable without
// being held, and the lines after it are still answered.
TEST(InvokeToolTest, RequestLinesPastTheCapAreRefusedWithoutBeingHeld) {
    constexpr std::size_t cap = 1024 * 1024;
    const json refusal = "invalid request line: longer than 1048576 bytes";
    // A request of exactly `bytes` bytes, padded in a member the command ignores.
    auto request = [](int id, std::size_t bytes) {
        std::string head = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"app_info\",\"args\":{\"pad\":\"";
        return head + std::string(bytes - head.size() - 3, 'x') + "\"}}";
    };
    // 64 MiB of one line, written a piece at a time.
    const std::string endless = "endless";
    struct Case {
        const char* name;
        std::vector<std::string> parts;  // written one after the other
        std::vector<json> refused;
        std::vector<int> answered;
    };
    const Case cases[] = {
        {"at the cap", {request(1, cap), "\n"}, {}, {1}},
        {"one byte past", {request(1, cap + 1), "\n", request(2, 100), "\n"}, {refusal}, {2}},
        {"past, with no newline", {request(1, cap), "\n", request(2, cap + 1)}, {refusal}, {1}},
        {"64 MiB of one line", {endless, "\n", request(2, 100), "\n", endless}, {refusal, refusal}, {2}},
    };
    test::TempDir dir;
    test::write_file(dir / "small", request(1, 100) + "\n");
    const ToolRun small = run_invoke_reading(dir / "home", dir / "small");
    ASSERT_EQ(small.answered, std::vector<int>{1});
    for (const Case& c : cases) {
        {
            std::ofstream file(dir / "in", std::ios::binary);
            const std::string piece(cap, '[');
            for (const auto& part : c.parts) {
                if (part != endless) file << part;
                else for (int i = 0; i < 64; ++i) file << piece;
            }
        }
        const ToolRun run = run_invoke_reading(dir / "home", dir / "in");
        EXPECT_EQ(run.exit_code, 0) << c.name;
        EXPECT_EQ(run.refused, c.refused) << c.name;
        EXPECT_EQ(run.answered, c.answered) << c.name;
        // Beside what a small request costs, at most a few times the cap (where memory is measurable).
        if (test::kBoundsMeasured) {
            EXPECT_LT(run.peak_bytes, small.peak_bytes + 8 * cap)
                << c.name << ": " << (run.peak_bytes >> 20) << " MiB, a small request " << (small.peak_bytes >> 20) << " MiB";
        }
    }
}

}  // namespace
}  // namespace orvex
