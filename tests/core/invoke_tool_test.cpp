// End-to-end runs of the developer tool.

#include <gtest/gtest.h>

#include <algorithm>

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

    // Each call is a run of its own that shares only the home folder with the one before, so the 9
    // can come only from what the first run saved.
    r = run_invoke(home.path(), {"get_settings"});
    EXPECT_EQ(json::parse(r.out)["value"]["concurrency"], 9);  // the file kept it

    // In the raw string the \n is a JSON escape. Parsing turns it into a real line break, and that
    // is the control character being refused.
    r = run_invoke(home.path(), {"update_settings", R"({"patch":{"launchOptions":"a\nb"}})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(json::parse(r.out)["error"],
              json({{"code", "INVALID"}, {"message", "invalid input: launch options contain control characters"}}));

    EXPECT_EQ(run_invoke(home.path(), {"no_such_command"}).exit_code, 1);
    // The exit code tells the failures apart: 1 for a command that was refused or is unknown, 2
    // for arguments that are not valid JSON.
    EXPECT_EQ(run_invoke(home.path(), {"get_settings", "{bad json"}).exit_code, 2);
    r = run_invoke(home.path(), {"quit_app"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":null}\n");
}

TEST(InvokeToolTest, RequestLinesAreAnsweredByIdAndPathsPrintAsOpen) {
    test::TempDir home;
    // With no command given, the tool takes its requests from the input text, one on each line.
    auto r = run_invoke(home.path(), {},
                        "{\"id\":1,\"cmd\":\"get_settings\",\"args\":{}}\n"
                        "{\"id\":2,\"cmd\":\"app_info\"}\n"
                        "{\"id\":3,\"cmd\":\"open_logs_dir\",\"args\":{}}\n"
                        "{\"id\":4,\"cmd\":\"nope\"}\n"
                        "not json\n");
    // Two of the five lines fail, but each failure is told in its own reply and the run still ends
    // with 0.
    EXPECT_EQ(r.exit_code, 0);
    std::vector<json> lines;
    for (const auto& l : split_lines(r.out)) lines.push_back(json::parse(l));
    // Lines are looked up by a member and its value, so the test does not depend on their order.
    // The check that the key exists must come first, since indexing a constant JSON object with a
    // missing key is undefined.
    auto find = [&](const char* key, json value) {
        return std::find_if(lines.begin(), lines.end(), [&](const json& l) { return l.contains(key) && l[key] == value; });
    };
    ASSERT_NE(find("id", 1), lines.end());
    EXPECT_EQ((*find("id", 2))["value"]["platform"], "linux");
    EXPECT_EQ((*find("id", 3))["value"], nullptr);
    EXPECT_EQ((*find("id", 4))["error"], "command nope not found");
    EXPECT_NE(find("open", (home.path() / ".local/share/tf.orvex.desktop/logs").string()), lines.end());
    // A line that cannot be parsed yields no id, so its reply carries null.
    EXPECT_EQ((*find("id", nullptr))["ok"], false);
    EXPECT_NE(find("event", "auth://changed"), lines.end());  // the start-up session restore
    // Five replies, one line for the opened path and one for the event make seven.
    EXPECT_EQ(lines.size(), 7u);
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
        // Lines without an id, such as events, are skipped. The second request does begin with id
        // 1, but its reply has a null id because the line as a whole was never parsed.
        if (line.contains("id") && line["id"] == nullptr) refused.push_back(line["error"]);
        if (line.contains("id") && line["id"] == 2) answered = line["ok"] == true;
    }
    // Nesting may go 128 deep, so the 129th opening bracket is refused, at column 129 of the first
    // line. In the second line the request's own brace is one level already, so the 128th square
    // bracket after the prefix is the one too many.
    EXPECT_EQ(refused, (std::vector<json>{"invalid request line: recursion limit exceeded at line 1 column 129",
                                          "invalid request line: recursion limit exceeded at line 1 column " +
                                              std::to_string(prefix.size() + 128)}));
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace orvex
