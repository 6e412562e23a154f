// What the bridge keeps per document, its scripts, and deep links.

#include <gtest/gtest.h>

#include "desktop/bridge.hpp"
#include "desktop/bridge_scripts.hpp"
#include "desktop/deep_link.hpp"
#include "desktop/page_session.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;

TEST(PageSession, ChannelsGetRunUniqueIdsAndDieWithTheirDocument) {
    PageSession session;
    json args = {{"id", 7}, {"onFrame", {{"__channel__", 1}}}, {"list", json::array({json{{"__channel__", 2}}})},
                 {"notAChannel", {{"__channel__", 1}, {"extra", true}}}};
    session.map_channels(args);
    const auto first = args["onFrame"]["__channel__"].get<std::uint64_t>();
    const auto second = args["list"][0]["__channel__"].get<std::uint64_t>();
    EXPECT_NE(first, second);
    EXPECT_EQ(args["notAChannel"]["__channel__"], 1);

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
    EXPECT_NE(renewed, first);
    EXPECT_EQ(session.next_frame(renewed)->index, 0u);
}

TEST(PageSession, ListenersBelongToTheirDocument) {
    PageSession session;
    auto a = session.listen("auth://changed");
    auto b = session.listen("auth://changed");
    EXPECT_NE(a, b);
    EXPECT_TRUE(session.has_listener("auth://changed"));
    EXPECT_FALSE(session.has_listener("auth://error"));
    session.unlisten(a);
    EXPECT_TRUE(session.has_listener("auth://changed"));
    session.unlisten(b);
    EXPECT_FALSE(session.has_listener("auth://changed"));
    session.listen("content://progress");
    session.new_document();
    EXPECT_FALSE(session.has_listener("content://progress"));
}

TEST(BridgeText, RepliesKeysAndScripts) {
    EXPECT_EQ(bridge_reply_text({true, "{\"version\":\"0.1.1\"}"}), R"({"ok":true,"value":{"version":"0.1.1"}})");
    EXPECT_EQ(bridge_reply_text({false, R"({"code":"BUSY","message":"m"})"}), R"({"ok":false,"error":{"code":"BUSY","message":"m"}})");
    const std::string k1 = make_invoke_key(), k2 = make_invoke_key();
    EXPECT_EQ(k1.size(), 64u);
    EXPECT_NE(k1, k2);
    const std::string script = page_world_script("a\"b");
    EXPECT_NE(script.find(R"(const key = "a\"b";)"), std::string::npos);
    EXPECT_EQ(event_delivery_script("\"e\"", "[1]"), "window.__ORVEX_IPC__ && window.__ORVEX_IPC__.emit(\"e\", [1]);");
}

TEST(DeepLinks, LinksOfOurSchemeAreTakenFromTheArguments) {
    const std::vector<std::string> schemes = {"orvex-desktop"};
    const std::vector<std::string> args = {"--verbose", "orvex-desktop://auth?code=1&state=2", "ORVEX-DESKTOP://auth",
                                           "https://example.com", "orvex-desktop", "orvex-desktop://%zz",
                                           "other:orvex-desktop://x"};
    EXPECT_EQ(deep_links_in(args, schemes),
              (std::vector<std::string>{"orvex-desktop://auth?code=1&state=2", "ORVEX-DESKTOP://auth"}));
    EXPECT_TRUE(deep_links_in(args, {}).empty());
    EXPECT_EQ(configured_schemes(build_app_context()), schemes);
}

TEST(DeepLinks, TheDesktopEntryNamesTheProgramAndTheScheme) {
    const std::pair<std::string, std::string> quoting[] = {
        {"/opt/orvex/orvex-desktop", R"("/opt/orvex/orvex-desktop")"},
        {"/home/a b/orvex", R"("/home/a b/orvex")"},
        {"/x/100%/$HOME/`id`/\"q\"", R"("/x/100%%/\\$HOME/\\`id\\`/\\"q\\"")"},
        {R"(/back\slash)", R"("/back\\\\slash")"},
    };
    for (const auto& [path, quoted] : quoting) EXPECT_EQ(desktop_exec_quote(path), quoted) << path;
    const std::string entry = desktop_entry_text("/opt/orvex/orvex-desktop", "Orvex Desktop", {"orvex-desktop"});
    EXPECT_NE(entry.find("Exec=\"/opt/orvex/orvex-desktop\" %u\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/orvex-desktop;\n"), std::string::npos);
    EXPECT_NE(entry.find("Name=Orvex Desktop\n"), std::string::npos);
}

}  // namespace
}  // namespace orvex
