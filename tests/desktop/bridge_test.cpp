// What the bridge keeps per document, its scripts, and deep links.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desktop/bridge.hpp"
#include "desktop/bridge_scripts.hpp"
#include "desktop/deep_link.hpp"
#include "desktop/page_session.hpp"
#include "support/bounded_work.hpp"
#include "support/test_support.hpp"

#include <glib.h>

namespace orvex {
namespace {

using json = nlohmann::ordered_json;

// Checks what the bridge keeps for a loaded page, the texts it exchanges with that page, and how
// deep links are found and registered. The PageSession tests follow one path: map_channels swaps
// the page's channel ids for the session's own, next_frame numbers a frame and takes up room,
// frame_taken gives the room back, and new_document ends the channels and listeners. The call
// tests give raw messages to parse_bridge_call, with limits on nesting and reading time. The link
// tests write a desktop entry and read it back through GLib.
TEST(PageSession, ChannelsGetRunUniqueIdsAndDieWithTheirDocument) {
    PageSession session;
    // Only an object whose sole member is __channel__ counts as a channel. The last argument has a
    // second member, so it must come back with its 1 untouched.
    json args = {{"id", 7}, {"onFrame", {{"__channel__", 1}}}, {"list", json::array({json{{"__channel__", 2}}})},
                 {"notAChannel", {{"__channel__", 1}, {"extra", true}}}};
    session.map_channels(args);
    // map_channels rewrites the arguments in place, so the session's id now stands where the
    // page's id was.
    const auto first = args["onFrame"]["__channel__"].get<std::uint64_t>();
    const auto second = args["list"][0]["__channel__"].get<std::uint64_t>();
    EXPECT_NE(first, second);
    EXPECT_EQ(args["notAChannel"]["__channel__"], 1);

    // A frame is asked for by the session's id but carries the page's id, and each channel counts
    // its frames from 0.
    auto f0 = session.next_frame(first);
    auto f1 = session.next_frame(first);
    ASSERT_TRUE(f0 && f1);
    EXPECT_EQ(f0->page_channel, 1u);
    EXPECT_EQ(f0->index, 0u);
    EXPECT_EQ(f1->index, 1u);
    EXPECT_EQ(session.next_frame(second)->page_channel, 2u);
    EXPECT_FALSE(session.next_frame(999));

    // The reloaded page reuses channel id 1; the old stream must not reach it.
    const auto old_generation = session.generation();
    session.new_document();
    EXPECT_NE(session.generation(), old_generation);
    EXPECT_FALSE(session.next_frame(first));
    json again = {{"onFrame", {{"__channel__", 1}}}};
    session.map_channels(again);
    const auto renewed = again["onFrame"]["__channel__"].get<std::uint64_t>();
    // The page's id is 1 both times, yet the session's ids differ. A sender still holding the old
    // id therefore cannot reach the new document's channel.
    EXPECT_NE(renewed, first);
    EXPECT_EQ(session.next_frame(renewed)->index, 0u);
}

TEST(PageSession, ChannelsAreFoundAtAnyDepthWithoutRecursion) {
    PageSession session;
    json args = json::object({{"__channel__", 3}});
    // Each round wraps the value in one more array, 100,000 in all, where a walk with one call per
    // level could exhaust the stack. Moving the value instead of copying it keeps each wrap cheap.
    for (int i = 0; i < 100'000; ++i) {
        json outer = json::array();
        outer.push_back(std::move(args));
        args = std::move(outer);
    }
    session.map_channels(args);
    const json* at = &args;
    while (at->is_array()) at = &(*at)[0];
    const auto id = (*at)["__channel__"].get<std::uint64_t>();
    ASSERT_TRUE(session.next_frame(id));
    EXPECT_EQ(session.next_frame(id)->page_channel, 3u);
}

// Maps one channel that the page calls 1 and returns the session's id for it, which next_frame and
// frame_taken need.
std::uint64_t one_channel(PageSession& session) {
    json args = {{"onFrame", {{"__channel__", 1}}}};
    session.map_channels(args);
    return args["onFrame"]["__channel__"].get<std::uint64_t>();
}

TEST(PageSession, FramesInFlightAreBoundedPerChannel) {
    using namespace std::chrono_literals;
    // Two frames or 100 bytes may be in flight, and a sender waits up to 30 seconds. That is
    // longer than the 10 second waits below, so a sender that is not woken fails the test before
    // its own time runs out.
    PageSession session(ChannelLimits{2, 100, 30s});
    const auto channel = one_channel(session);
    // Two frames of 10 bytes use only 20 of the 100, so it is the frame count that holds back the
    // third.
    ASSERT_TRUE(session.next_frame(channel, 10));
    ASSERT_TRUE(session.next_frame(channel, 10));
    // A third frame waits until the page has run one.
    auto third = std::async(std::launch::async, [&] { return session.next_frame(channel, 10); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
    // The sizes given to frame_taken match those given to next_frame, since the bytes in flight
    // are counted from both.
    session.frame_taken(channel, 10);
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(third.get()->index, 2u);

    // Bytes count too; a frame larger than the whole share still goes once the channel is empty.
    session.frame_taken(channel, 10);
    // Three frames were sent and this is the third one taken, so the channel is empty before the
    // byte limit is tried.
    session.frame_taken(channel, 10);
    ASSERT_TRUE(session.next_frame(channel, 60));
    // One of the two places is free, but 60 + 500 is over 100. As 500 alone is over too, this
    // frame can go only when nothing else is in flight.
    auto big = std::async(std::launch::async, [&] { return session.next_frame(channel, 500); });
    EXPECT_EQ(big.wait_for(100ms), std::future_status::timeout);
    session.frame_taken(channel, 60);
    ASSERT_EQ(big.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(big.get());

    // The UI thread never waits; a reload refuses a waiting sender at once.
    EXPECT_TRUE(session.next_frame(channel, 10, /*may_wait=*/false));
    // The 500 and the 10 byte frames are both still untaken, so this sender has to wait.
    auto waiting = std::async(std::launch::async, [&] { return session.next_frame(channel, 10); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    // The reload has to wake the waiting sender as well as drop the channel; otherwise the sender
    // would sit out its 30 seconds.
    session.new_document();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), PageSession::FrameRefusal::PageGone);
}

TEST(PageSession, ASenderIsRefusedWhenThePageTakesNothing) {
    using namespace std::chrono_literals;
    PageSession session(ChannelLimits{1, 100, 200ms});
    const auto channel = one_channel(session);
    ASSERT_TRUE(session.next_frame(channel, 1));
    // This call runs on the test's own thread and nobody takes the first frame, so it must return
    // by itself after about 200 ms.
    auto refused = session.next_frame(channel, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PageSession::FrameRefusal::PageStalled);

    // A page that keeps taking frames, however slowly, is never refused.
    PageSession patient(ChannelLimits{1, 100, 5s});
    const auto slow_channel = one_channel(patient);
    ASSERT_TRUE(patient.next_frame(slow_channel, 1));
    // Each of the three sends below needs one take first. The takes come about 100 ms apart, far
    // inside the 5 seconds allowed for each wait.
    auto slow = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(100ms);
            patient.frame_taken(slow_channel, 1);
        }
    });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(patient.next_frame(slow_channel, 1));
    slow.get();
}

TEST(PageSession, ListenersBelongToTheirDocument) {
    PageSession session;
    // Two listeners of one event get separate ids, so removing the first must leave the event
    // listened to until the second goes too.
    auto a = session.listen("auth://changed");
    auto b = session.listen("auth://changed");
    EXPECT_NE(a, b);
    EXPECT_TRUE(session.has_listener("auth://changed"));
    EXPECT_FALSE(session.has_listener("auth://error"));
    session.unlisten(a);
    EXPECT_TRUE(session.has_listener("auth://changed"));
    session.unlisten(b);
    EXPECT_FALSE(session.has_listener("auth://changed"));
    // The id is not kept: the new document has to drop this listener without an unlisten call.
    session.listen("content://progress");
    session.new_document();
    EXPECT_FALSE(session.has_listener("content://progress"));
}

TEST(BridgeText, RepliesKeysAndScripts) {
    // The payload is already JSON text and is placed in the reply as it is, not quoted again. The
    // flag chooses between the value and error members.
    EXPECT_EQ(bridge_reply_text({true, "{\"version\":\"0.1.1\"}"}), R"({"ok":true,"value":{"version":"0.1.1"}})");
    EXPECT_EQ(bridge_reply_text({false, R"({"code":"BUSY","message":"m"})"}), R"({"ok":false,"error":{"code":"BUSY","message":"m"}})");
    const std::string k1 = make_invoke_key(), k2 = make_invoke_key();
    EXPECT_EQ(k1.size(), 64u);
    EXPECT_NE(k1, k2);
    // The key becomes a JavaScript string literal, so its quote must be escaped; a bare one would
    // end the literal early.
    const std::string script = page_world_script("a\"b");
    EXPECT_NE(script.find(R"(const key = "a\"b";)"), std::string::npos);
    // The event name arrives already quoted as JSON. The test before && makes the script do
    // nothing in a page that has no __ORVEX_IPC__.
    EXPECT_EQ(event_delivery_script("\"e\"", "[1]"), "window.__ORVEX_IPC__ && window.__ORVEX_IPC__.emit(\"e\", [1]);");
}

TEST(BridgeCalls, MessagesOfThePageAreReadOrRejected) {
    auto call = parse_bridge_call(R"({"key":"k","cmd":"get_settings","args":{"a":[1]},"frame":"main","url":"orvex://localhost/"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->cmd, "get_settings");
    EXPECT_EQ(call->key, "k");
    EXPECT_EQ(call->frame, "main");
    EXPECT_EQ(call->url, "orvex://localhost/");
    EXPECT_EQ(call->args.dump(), R"({"a":[1]})");
    // Null arguments are read as an empty object. A message without key, frame or url still
    // parses, so a caller has to check those itself.
    EXPECT_EQ(parse_bridge_call(R"({"cmd":"x","args":null})")->args, json::object());

    auto args_nested = [](std::size_t depth) {
        return R"({"cmd":"get_settings","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(parse_bridge_call(args_nested(127)));  // with the message's own object: 128 levels
    // 128 arrays plus the message's own object make 129 levels, one too many. The far deeper ones
    // must get the same plain refusal and not exhaust the stack.
    for (const std::string& message : {std::string("not json"), std::string(R"({"args":{}})"), std::string(R"({"cmd":1})"),
                                       std::string("[]"), args_nested(128), args_nested(20'000), args_nested(100'000)}) {
        auto refused = parse_bridge_call(message);
        // Only the first 40 characters are printed, because the deepest message has over 200,000.
        ASSERT_FALSE(refused) << message.substr(0, 40);
        EXPECT_EQ(refused.error(), "invalid bridge message");
    }
}

// A page message is read in time linear in its members, however many: a search of
// the members so far for each new one makes 160,000 of them take about 256 times as
// long as 20,000, where reading them once takes about 16 times.
TEST(BridgeCalls, WideMessagesAreReadInTimeLinearInTheirMembers) {
    // n members, each followed by a comma.
    auto keys = [](std::size_t n) {
        std::string s;
        // The keys all differ, so none replaces an earlier one and the member count stays n.
        for (std::size_t i = 0; i < n; ++i) s += "\"k" + std::to_string(i) + "\":0,";
        return s;
    };
    auto empty_objects = [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "{},";
        return s;
    };
    // is_read checks the parsed result against n, so a reader that is quick because it drops or
    // refuses members does not pass.
    struct Shape {
        const char* name;
        std::function<std::string(std::size_t)> message;
        std::function<bool(const BridgeCall&, std::size_t)> is_read;
    };
    // The generated lists end in a comma, so each message adds one last item. That is why the
    // first two shapes expect n + 1 members, while the third expects empty arguments.
    const Shape shapes[] = {
        {"keys in the arguments",
         [&](std::size_t n) { return R"({"cmd":"x","args":{)" + keys(n) + R"("end":1}})"; },
         [](const BridgeCall& c, std::size_t n) { return c.args.size() == n + 1 && c.args.begin().key() == "k0"; }},
        {"empty objects in the arguments",
         [&](std::size_t n) { return R"({"cmd":"x","args":[)" + empty_objects(n) + "{}]}"; },
         [](const BridgeCall& c, std::size_t n) { return c.args.size() == n + 1; }},
        {"keys beside the command",
         [&](std::size_t n) { return "{" + keys(n) + R"("cmd":"x"})"; },
         [](const BridgeCall& c, std::size_t) { return c.args == json::object(); }},
    };
    for (const Shape& shape : shapes) {
        EXPECT_TRUE(test::grows_linearly(
            [&](std::size_t n) {
                // The message is built here, before the returned function runs, so that function
                // only reads it. n is captured by copy because the outer lambda's parameter is
                // gone by then.
                return [&, n, message = shape.message(n)] {
                    auto call = parse_bridge_call(message);
                    return call && call->cmd == "x" && shape.is_read(*call, n);
                };
            },
            10'000))
            << shape.name;
    }
}

TEST(DeepLinks, LinksOfOurSchemeAreTakenFromTheArguments) {
    const std::vector<std::string> schemes = {"orvex-desktop"};
    // The scheme matches in either letter case and the link is returned as typed. A bare scheme
    // name, a broken percent escape and a scheme further inside the text are passed over.
    const std::vector<std::string> args = {"--verbose", "orvex-desktop://auth?code=1&state=2", "ORVEX-DESKTOP://auth",
                                           "https://example.com", "orvex-desktop", "orvex-desktop://%zz",
                                           "other:orvex-desktop://x"};
    EXPECT_EQ(deep_links_in(args, schemes),
              (std::vector<std::string>{"orvex-desktop://auth?code=1&state=2", "ORVEX-DESKTOP://auth"}));
    EXPECT_TRUE(deep_links_in(args, {}).empty());
    EXPECT_EQ(deep_link_schemes(build_app_context()), schemes);
}

TEST(DeepLinks, TheDesktopEntryNamesTheProgramAndTheScheme) {
    // Two layers of escaping add up. The Exec quoting puts a backslash before a dollar sign,
    // backtick, quote or backslash, and the key file then doubles each backslash, so one backslash
    // in a path becomes four. A percent sign is doubled because a single one starts a field code.
    const std::pair<std::string, std::string> quoting[] = {
        {"/opt/orvex/orvex-desktop", R"("/opt/orvex/orvex-desktop")"},
        {"/home/a b/orvex", R"("/home/a b/orvex")"},
        {"/x/100%/$HOME/`id`/\"q\"", R"("/x/100%%/\\$HOME/\\`id\\`/\\"q\\"")"},
        {R"(/back\slash)", R"("/back\\\\slash")"},
    };
    for (const auto& [path, quoted] : quoting) EXPECT_EQ(desktop_exec_quote(path), quoted) << path;
    const auto entry = desktop_entry_text("/opt/orvex/orvex-desktop", "Orvex Desktop", {"orvex-desktop"});
    ASSERT_TRUE(entry);
    // The %u stands outside the quotes, so it is an argument of its own and not part of the
    // program's path.
    EXPECT_NE(entry->find("Exec=\"/opt/orvex/orvex-desktop\" %u\n"), std::string::npos);
    EXPECT_NE(entry->find("MimeType=x-scheme-handler/orvex-desktop;\n"), std::string::npos);
    EXPECT_NE(entry->find("Name=Orvex Desktop\n"), std::string::npos);
}

TEST(DeepLinks, AProgramPathWithAControlCharacterIsNeverWritten) {
    // A line break in the path would end the Exec line, and the rest would be read as further keys
    // of the entry.
    for (const char* path : {"/opt/a\nMimeType=x/y\nExec=/bin/evil", "/opt/a\rb", "/opt/a\tb", "/opt/\x1b[0m", "/opt/a\x7f"}) {
        EXPECT_FALSE(desktop_exec_quote(path)) << path;
        EXPECT_FALSE(desktop_entry_text(path, "Orvex Desktop", {"orvex-desktop"})) << path;
    }
    // A registration that cannot write its entry also takes away a broken one of an earlier start.
    test::TempDir dir;
    const auto file = dir / "applications" / kDesktopFileName;
    test::write_file(file, "[Desktop Entry]\nExec=\"/opt/a\nMimeType=x-scheme-handler/orvex-desktop;\nExec=/bin/evil %u\n");
    auto registered = register_url_schemes(dir / "applications", "/opt/a\nExec=/bin/evil", "Orvex Desktop", {"orvex-desktop"});
    ASSERT_FALSE(registered);
    // The message is checked so that a failure for some other reason, such as a folder that cannot
    // be written, does not pass.
    EXPECT_NE(registered.error().message().find("control character"), std::string::npos) << registered.error().message();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(DeepLinks, TheExecLineRunsExactlyTheProgramWhateverItsName) {
    // Read back as a launcher does: the key file's unescaping, the shell-like split,
    // then the field codes ("%%" is a percent sign).
    for (const char* name : {"/opt/plain", "/a b/c", "/quote\"d", "/dollar$HOME", "/back`tick`", "/back\\slash", "/100%",
                             "/caf\xc3\xa9"}) {
        auto text = desktop_entry_text(name, "Orvex Desktop", {"orvex-desktop"});
        ASSERT_TRUE(text) << name;
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_data(file, text->c_str(), text->size(), G_KEY_FILE_NONE, nullptr)) << *text;
        // This undoes the key file's layer: \\$ in the file becomes \$ here. The string is a new
        // allocation, so the key file can be freed before it is used.
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        g_key_file_free(file);
        ASSERT_TRUE(exec) << *text;
        gchar** argv = nullptr;
        // The split removes the quotes and the second layer, turning \$ into a plain dollar sign.
        ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
        g_free(exec);
        std::string program = argv[0];
        // One sign of each pair is erased and ++at steps over the other, so /100%% becomes /100%
        // and a kept sign is never paired again.
        for (std::size_t at = 0; (at = program.find("%%", at)) != std::string::npos; ++at) program.erase(at, 1);
        EXPECT_EQ(program, name);
        EXPECT_EQ(std::string(argv[1] ? argv[1] : ""), "%u");
        // A third argument would mean that a path such as "/a b/c" was split at its space.
        EXPECT_FALSE(argv[1] && argv[2]);
        g_strfreev(argv);
    }
}

}  // namespace
}  // namespace orvex
