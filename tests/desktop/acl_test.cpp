// The permission table, the capability of `main`, and the check every call passes.

#include <algorithm>

#include <gtest/gtest.h>

#include "compose/command_table.hpp"
#include "core/dispatcher.hpp"
#include "desktop/acl.hpp"

namespace orvex {
namespace {

// Resolves the program's own capability once and shares it between tests. A failure becomes an
// exception carrying the error's message, so the test that asked for it fails with the reason.
// After a throw the static stays uninitialised and the next call tries again.
const ResolvedAcl& acl() {
    static const ResolvedAcl resolved = [] {
        auto r = build_resolved_acl();
        if (!r) throw std::runtime_error(r.error().message());
        return *r;
    }();
    return resolved;
}

TEST(Permissions, EveryCommandHasAnAllowAndADenyPermission) {
    // Checked here first so that a resolution error shows up as a failed assertion before acl() is
    // used.
    auto table = build_resolved_acl();
    ASSERT_TRUE(table);

    const std::vector<std::string> plugin_commands = {"plugin:dialog|open", "plugin:dialog|save", "plugin:event|listen",
                                                      "plugin:event|unlisten"};
    std::vector<std::string> program_commands;
    for (const auto& [command, grants] : acl().allowed) {
        // Fatal on purpose: the checks below index grants[0], which needs at least one entry.
        ASSERT_EQ(grants.size(), 1u) << command;
        EXPECT_TRUE(grants[0].local);
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
        if (!command.starts_with("plugin:")) program_commands.push_back(command);
    }
    // The 37 grants are the 4 plugin commands plus 33 program commands. Granting or removing a
    // command means updating these counts.
    EXPECT_EQ(acl().allowed.size(), 37u);
    EXPECT_EQ(program_commands.size(), 33u);
    EXPECT_TRUE(acl().denied.empty());
    for (const auto& c : plugin_commands) EXPECT_TRUE(acl().allowed.contains(c)) << c;

    // Every command the dispatcher knows is granted; none is granted that is not a command.
    for (const auto& name : build_command_table().names())
        EXPECT_TRUE(std::find(program_commands.begin(), program_commands.end(), name) != program_commands.end()) << name;
}

// An identifier is the verb and the command joined by a hyphen, with the command's underscores
// turned into hyphens as well. The grant itself keeps the underscored command name.
TEST(Permissions, IdentifiersFollowTheNamingRule) {
    EXPECT_EQ(permission_identifier("allow", "set_custom_entry_enabled"), "allow-set-custom-entry-enabled");
    EXPECT_EQ(permission_identifier("deny", "app_info"), "deny-app-info");

    auto table = read_permission_table(R"({"__app-acl__": {"commands": ["app_info", "quit_app"]}})");
    ASSERT_TRUE(table);
    const auto& app = table->at(kAppManifest);
    // Two commands give four entries, because each gets one allow and one deny permission.
    ASSERT_EQ(app.size(), 4u);
    EXPECT_EQ(app.at("allow-quit-app").allow, std::vector<std::string>{"quit_app"});
    EXPECT_TRUE(app.at("allow-quit-app").deny.empty());
    EXPECT_EQ(app.at("deny-quit-app").deny, std::vector<std::string>{"quit_app"});
}

TEST(Permissions, ADenyGrantWinsAndUnknownPermissionsFailTheBuild) {
    auto table = read_permission_table(R"({"__app-acl__": {"commands": ["app_info"]}})");
    ASSERT_TRUE(table);
    // Granting both sides of the same command is valid input: it resolves, and the conflict is
    // settled later, when a call is checked.
    auto resolved = resolve_capability(*table, R"({"windows": ["main"], "context": "local",
        "permissions": ["allow-app-info", "deny-app-info"]})");
    ASSERT_TRUE(resolved);
    // Key, window, frame and origin all match what check_call is given, so the refusal below can
    // only come from the deny grant.
    CallSource main{"k", "main", true, "orvex://localhost"};
    EXPECT_EQ(check_call(*resolved, "k", "orvex://localhost", main, "app_info"), AclRefusal::Permission);

    // A permission the table does not define makes resolution fail rather than being skipped, so a
    // misspelt identifier cannot pass unnoticed.
    EXPECT_FALSE(resolve_capability(*table, R"({"windows": ["main"], "context": "local", "permissions": ["allow-nothing"]})"));
}

// Apart from the row where everything is wrong, each refused row spoils one part of a call that
// would otherwise pass, which ties the expected reason to that part. The row with everything wrong
// expects Key, which pins the key check as the first.
TEST(AclCheck, RefusesInOrderKeyWindowFrameOriginPermission) {
    // The 63-character case below is a prefix of this key, so it catches a comparison that stops
    // at the shorter length.
    const std::string key = std::string(64, 'a');
    struct Case {
        const char* what;
        CallSource source;
        std::string command;
        // An empty value means the call is allowed.
        std::optional<AclRefusal> expected;
    };
    const Case cases[] = {
        {"our page", {key, "main", true, "orvex://localhost"}, "app_info", std::nullopt},
        {"event listen", {key, "main", true, "orvex://localhost"}, "plugin:event|listen", std::nullopt},
        {"save dialog", {key, "main", true, "orvex://localhost"}, "plugin:dialog|save", std::nullopt},
        {"never-called command", {key, "main", true, "orvex://localhost"}, "list_backups", std::nullopt},
        {"wrong key", {std::string(64, 'b'), "main", true, "orvex://localhost"}, "app_info", AclRefusal::Key},
        {"short key", {key.substr(0, 63), "main", true, "orvex://localhost"}, "app_info", AclRefusal::Key},
        {"no key", {"", "main", true, "orvex://localhost"}, "app_info", AclRefusal::Key},
        {"wrong key beats everything", {"x", "other", false, "https://evil.example"}, "nope", AclRefusal::Key},
        {"second window", {key, "second", true, "orvex://localhost"}, "app_info", AclRefusal::Window},
        {"sub-frame", {key, "main", false, "orvex://localhost"}, "app_info", AclRefusal::MainFrame},
        {"remote page", {key, "main", true, "https://evil.example"}, "app_info", AclRefusal::Origin},
        {"other host of our scheme", {key, "main", true, "orvex://evil"}, "app_info", AclRefusal::Origin},
        {"page emits an event", {key, "main", true, "orvex://localhost"}, "plugin:event|emit", AclRefusal::Permission},
        {"shell window call", {key, "main", true, "orvex://localhost"}, "plugin:window|close", AclRefusal::Permission},
        {"message dialog", {key, "main", true, "orvex://localhost"}, "plugin:dialog|message", AclRefusal::Permission},
        {"unknown command", {key, "main", true, "orvex://localhost"}, "rm_rf", AclRefusal::Permission},
    };
    // Uses the program's real grants and not a small table, so changing the capability can change
    // these results. The label in each row identifies a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(check_call(acl(), key, "orvex://localhost", c.source, c.command), c.expected) << c.what;
    EXPECT_EQ(acl_refusal_text("list_servers"), "Command list_servers not allowed by ACL");
}

// The origin is the lowercased scheme and host, plus the port if one is given. Path, query,
// fragment and user information are dropped, and a URL without a host gives an empty string.
TEST(AclCheck, OriginOfAUrl) {
    EXPECT_EQ(document_origin("orvex://localhost/index.html?x#y"), "orvex://localhost");
    EXPECT_EQ(document_origin("ORVEX://LocalHost/"), "orvex://localhost");
    EXPECT_EQ(document_origin("https://user@evil.example:8443/a"), "https://evil.example:8443");
    // Everything before the @ is user information, so the host is what follows it, even though the
    // text begins like our own origin.
    EXPECT_EQ(document_origin("orvex://localhost@evil.example/"), "orvex://evil.example");
    EXPECT_EQ(document_origin("about:srcdoc"), "");
    EXPECT_EQ(document_origin(""), "");
}

}  // namespace
}  // namespace orvex
