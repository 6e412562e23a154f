/*
 * Checks how the install mode of an update is picked and stored, and how the build's values are
 * read back from the plug-in map. Picking looks at the folder around the program on disk, while
 * storing edits the JSON map in place and returns a line telling what was done. The tests use both
 * the map the build itself provides and handwritten ones with missing or mistyped entries, which
 * must be left as they are or read as empty.
 */
#include <gtest/gtest.h>

#include "core/build_values.hpp"
#include "core/config.hpp"
#include "core/install_mode.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using test::TempDir;
using json = nlohmann::ordered_json;

TEST(InstallModeTest, QuietNeedsAnUninstallerAndAWritableFolder) {
    TempDir dir;
    // This file is never created, yet the answer below reaches quiet: what counts is the folder
    // around it.
    auto exe = dir / "orvex-desktop";
    EXPECT_EQ(pick_update_install_mode(exe, 42), "passive");  // no uninstaller
    EXPECT_EQ(pick_update_install_mode("", 42), "passive");
    std::filesystem::create_directory(dir / "uninstall.exe");
    EXPECT_EQ(pick_update_install_mode(exe, 42), "passive");  // a folder is no uninstaller
    std::filesystem::remove(dir / "uninstall.exe");
    // An empty regular file is enough, as its content plays no part in the choice.
    test::write_file(dir / "uninstall.exe", "");
    EXPECT_EQ(pick_update_install_mode(exe, 42), "quiet");
    // Whether the folder is writable is found out by creating a probe file named after the number
    // passed in, here 42. It must be gone once the mode is picked.
    EXPECT_FALSE(std::filesystem::exists(dir / ".orvex-update-probe-42"));
    // A leftover probe of this process makes creation fail, and it is left alone.
    test::write_file(dir / ".orvex-update-probe-42", "old");
    EXPECT_EQ(pick_update_install_mode(exe, 42), "passive");
    EXPECT_EQ(test::read_text(dir / ".orvex-update-probe-42"), "old");
}

TEST(InstallModeTest, ModeIsWrittenIntoTheUpdaterEntry) {
    json plugins = build_app_context().plugins;
    EXPECT_EQ(apply_update_install_mode(plugins, "passive"), "[updater] updates install passive");
    // The whole object is compared, so a stray member beside the mode would fail too.
    EXPECT_EQ(plugins["updater"]["windows"], json({{"installMode", "passive"}}));

    // An updater entry without a windows member is given one.
    json no_windows = {{"updater", {{"endpoints", json::array()}}}};
    EXPECT_EQ(apply_update_install_mode(no_windows, "quiet"), "[updater] updates install quiet");
    EXPECT_EQ(no_windows["updater"]["windows"], json({{"installMode", "quiet"}}));

    // The entry is absent, then not an object, then holds a windows member that is a string or
    // null. A null member is not treated like a missing one: nothing is filled in.
    for (json unchanged : {json{{"deep-link", json::object()}}, json{{"updater", "x"}},
                           json{{"updater", {{"windows", "string"}}}}, json{{"updater", {{"windows", nullptr}}}}}) {
        json copy = unchanged;
        EXPECT_EQ(apply_update_install_mode(copy, "quiet"), "[updater] no updater config to change");
        EXPECT_EQ(copy, unchanged);
    }
}

TEST(ConfigTest, IdentityAndPluginMap) {
    auto c = build_app_context();
    EXPECT_EQ(c.product_name, "Orvex Desktop");
    EXPECT_EQ(c.version, "0.1.1");
    EXPECT_EQ(c.identifier, "tf.orvex.desktop");
    EXPECT_EQ(c.plugins["deep-link"].dump(), R"({"desktop":{"schemes":["orvex-desktop"]}})");
    const auto& u = c.plugins["updater"];
    std::vector<std::string> keys;
    for (const auto& [k, _] : u.items()) keys.push_back(k);
    // The map is an ordered one, so this checks the order of the members as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    EXPECT_TRUE(u["endpoints"][0].get<std::string>().ends_with("/launcher/latest.json"));
    // Written as an equality so that it holds for builds with a key and for builds without one.
    EXPECT_EQ(updater_configured(c), !c.update_public_key.empty());
    // A key of nothing but white space counts as no key, while blanks around a real one do no
    // harm.
    c.update_public_key = "  \n";
    EXPECT_FALSE(updater_configured(c));
    c.update_public_key = " key ";
    EXPECT_TRUE(updater_configured(c));
}

// The build's values come out of the plug-in map one way for every reader, and a map
// of the wrong shape gives nothing instead of a throw.
TEST(ConfigTest, BuildValuesAreReadThroughTheirAccessors) {
    const auto built = build_app_context();
    EXPECT_EQ(deep_link_schemes(built), (std::vector<std::string>{"orvex-desktop"}));
    EXPECT_EQ(update_endpoints(built), (std::vector<std::string>{build::kUpdateEndpoint}));

    struct Case {
        const char* name;
        const char* plugins;  // JSON
        std::vector<std::string> schemes;
        std::vector<std::string> endpoints;
    };
    // For the deep link, the malformed cases break one level further out each time: the list, the
    // entry holding it, the plug-in, and at last the whole map is empty. Every one must give empty
    // lists, and a throw from a mistyped access would fail the test.
    const Case cases[] = {
        {"kept in order, blanks trimmed from endpoints",
         R"({"deep-link":{"desktop":{"schemes":["b","a"]}},
             "updater":{"endpoints":[" https://a.test/x.json\n","https://b.test/y.json"]}})",
         {"b", "a"},
         {"https://a.test/x.json", "https://b.test/y.json"}},
        {"members of other types and blank endpoints are passed over",
         R"({"deep-link":{"desktop":{"schemes":["a",5,null]}},
             "updater":{"endpoints":[""," \t",7,"https://a.test/x.json"]}})",
         {"a"},
         {"https://a.test/x.json"}},
        {"arrays of another type", R"({"deep-link":{"desktop":{"schemes":"a"}},"updater":{"endpoints":"x"}})", {}, {}},
        {"entries of another type", R"({"deep-link":{"desktop":"a"},"updater":[]})", {}, {}},
        {"plug-ins of another type", R"({"deep-link":"a","updater":1})", {}, {}},
        {"no plug-ins", "{}", {}, {}},
    };
    for (const auto& c : cases) {
        AppConfiguration config;
        config.plugins = json::parse(c.plugins);
        EXPECT_EQ(deep_link_schemes(config), c.schemes) << c.name;
        EXPECT_EQ(update_endpoints(config), c.endpoints) << c.name;
    }

    AppConfiguration keyed;
    // Here the key itself must come back trimmed, where the test above only asks whether there is
    // one.
    keyed.update_public_key = "\n  key \t";
    EXPECT_EQ(update_public_key(keyed), "key");
}

}  // namespace
}  // namespace orvex
