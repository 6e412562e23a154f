/*
 * Covers three small rule sets: pack keys, names reserved for devices on Windows, and the origin
 * that site and API URLs are built from. The name tests are plain accept and refuse lists around
 * each boundary. The origin tests first check normalize_site_url alone, with its errors, and then
 * the functions that fall back to the default site when given a URL it would refuse.
 */
#include <gtest/gtest.h>

#include "core/site_origin.hpp"
#include "tf2/entry_names.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {
namespace {

// Lower-case letters, digits and hyphens pass, from 1 to 48 characters. A hyphen may end a key or
// be doubled, but may not lead.
TEST(PackKeyTest, Rule) {
    for (std::string key : std::vector<std::string>{"a", "maps", "mvm-hud", "2fort", "a-", "a--b", std::string(48, 'k')})
        EXPECT_TRUE(is_valid_pack_key(key)) << key;
    for (std::string key : std::vector<std::string>{"", std::string(49, 'k'), "-a", "Maps", "a_b", "a.b", "a b", "h\xC3\xBC"})
        EXPECT_FALSE(is_valid_pack_key(key)) << key;
}

// The part before the first dot is compared, without trailing white space and ignoring case, so
// "aux .bsp" is reserved. COM and LPT need exactly one ASCII digit, which leaves out "com10" and
// the superscript one.
TEST(EntryNamesTest, ReservedDeviceNames) {
    for (const char* name : {"con", "CON", "Con.txt", "nul.vpk", "nul.txt", "com1", "com1.vtf", "LPT9.cfg", "lpt0",
                             "conout$", "conin$", "CLOCK$", "aux .bsp", "con\u3000.txt", "prn\t.x"})
        EXPECT_TRUE(is_reserved_device_name(name)) << name;
    for (const char* name : {"com10", "conx", "con_hud", ".con", "con1", "lpt", "xcon", "", " con", "com\u00b9"})
        EXPECT_FALSE(is_reserved_device_name(name)) << name;
}

TEST(EntryNamesTest, OperationKeys) {
    EXPECT_EQ(entry_operation_key("ORVEX-HUD"), "content:hud");
    EXPECT_EQ(entry_operation_key("orvex-maps"), "content:maps");
    EXPECT_EQ(entry_operation_key("MyHud"), "custom:entry:myhud");
    EXPECT_EQ(entry_operation_key("orvex-bad_key"), "custom:entry:orvex-bad_key");
    EXPECT_EQ(entry_operation_key("orvex-"), "custom:entry:orvex-");
    EXPECT_EQ(entry_operation_key("\xC3\x84pfel"), "custom:entry:\xC3\x84pfel");  // only ASCII letters fold
}

TEST(SiteOriginTest, NormalisedOrigins) {
    struct Case {
        const char* in;
        const char* origin;
    };
    // User info, path, query, fragment and the scheme's default port are dropped, other ports
    // stay, and international host names become punycode. The literal with ü is split in two
    // because the "c" that follows would otherwise be read as part of the hex escape.
    const Case ok[] = {
        {"  HTTPS://User:Pw@Example.COM/path?q=1#frag  ", "https://example.com"},
        {"https://example.com:443/", "https://example.com"},
        {"https://example.com:8443", "https://example.com:8443"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://LOCALHOST:80/x", "http://localhost"},
        {"https://b\xC3\xBC" "cher.example", "https://xn--bcher-kva.example"},
        {"https://[::1]:8443", "https://[::1]:8443"},
    };
    for (const auto& c : ok) {
        auto r = normalize_site_url(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error().message();
        EXPECT_EQ(*r, c.origin);
    }
    for (const char* https_only : {"http://example.com", "http://[::1]", "http://127.0.0.2", "ftp://example.com"}) {
        auto r = normalize_site_url(https_only);
        ASSERT_FALSE(r) << https_only;
        EXPECT_EQ(r.error().message(), "invalid input: site URL must use https");
    }
    auto bare = normalize_site_url("example.com");
    ASSERT_FALSE(bare);
    EXPECT_TRUE(bare.error().message().starts_with("invalid input: site URL: ")) << bare.error().message();
}

// The origin's trailing slash does not double up before "/api". An unusable site URL gives the
// default origin instead of an error.
TEST(SiteOriginTest, UrlsBelowTheOrigin) {
    EXPECT_EQ(api_url("https://example.com/", "/core/me"), "https://example.com/api/core/me");
    EXPECT_EQ(site_url("not a url"), default_site_url());
    EXPECT_EQ(api_url("ftp://x", "/servers"), default_site_url() + "/api/servers");
    EXPECT_TRUE(default_site_url().starts_with("https://"));
}

}  // namespace
}  // namespace orvex
