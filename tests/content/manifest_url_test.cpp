/*
 * Pins which URLs a manifest may name for a file: https, a domain name as host, port 443 or none
 * given, no user info, and at most 1,024 bytes. The first test gives bare host names to
 * is_localhost; the second gives whole URLs to is_allowed_file_url as a table of inputs and
 * verdicts. Rows are independent and checked with EXPECT, so one run reports every wrong verdict
 * along with its URL.
 */
#include <gtest/gtest.h>

#include "content/manifest_url.hpp"

namespace orvex {
namespace {

TEST(ManifestUrlTest, LocalhostInEverySpelling) {
    // Letter case and trailing dots, even two of them, do not change the verdict, and a name
    // counts as soon as its last label is localhost.
    for (const char* host : {"localhost", "LocalHost", "localhost.", "LOCALHOST..", "a.localhost", "x.y.LOCALHOST."})
        EXPECT_TRUE(is_localhost(host)) << host;
    // Near misses: localhost has to be the whole last label, so a longer label that contains it or
    // a further label after it does not count. The empty host is not localhost either.
    for (const char* host : {"localhost.example", "mylocalhost", "localhostx", "local.host", ""})
        EXPECT_FALSE(is_localhost(host)) << host;
}

TEST(ManifestUrlTest, OnlyHttpsToADomainOnTheDefaultPort) {
    // The prefix is 24 bytes long, so the tail is 1,000 letters and the URL built from both is
    // exactly 1,024. The row with one more letter is 1,025 and must fail.
    const std::string long_tail(1024 - std::string("https://cdn.example.com/").size(), 'a');
    struct Case {
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://cdn.example.com/packs/maps/a.bsp", true},
        {"https://cdn.example.com/a.bsp?sig=abc&exp=1#frag", true},
        {"https://cdn.example.com:443/a.bsp", true},
        {"https://cdn.example.com:0443/a.bsp", true},
        {"HTTPS://CDN.Example.COM/a.bsp", true},
        {"https://bücher.example/a.bsp", true},
        {"https://cdn.example.com./a.bsp", true},
        {"https://cdn_1.example.com/a", true},
        {"https://cdn.example.com/" + long_tail, true},  // exactly 1,024 bytes
        {"https://cdn.example.com/" + long_tail + "a", false},
        // schemes
        {"http://cdn.example.com/a.bsp", false},
        {"ftp://cdn.example.com/a.bsp", false},
        {"file:///etc/passwd", false},
        {"//cdn.example.com/a.bsp", false},
        {"cdn.example.com/a.bsp", false},
        {"", false},
        // user info
        {"https://user@cdn.example.com/a", false},
        {"https://user:pw@cdn.example.com/a", false},
        {"https://:pw@cdn.example.com/a", false},
        {"https://@cdn.example.com/a", false},
        // ports
        {"https://cdn.example.com:8443/a", false},
        {"https://cdn.example.com:80/a", false},
        // address literals in every spelling
        {"https://127.0.0.1/a", false},
        {"https://10.1.2.3/a", false},
        {"https://127.1/a", false},
        {"https://0x7f.1/a", false},
        {"https://0x7F000001/a", false},
        {"https://2130706433/a", false},
        {"https://017700000001/a", false},
        {"https://0177.0.0.1/a", false},
        {"https://192.168.0.1./a", false},
        {"https://%31%32%37.0.0.1/a", false},
        {"https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/a", false},  // full-width digits
        {"https://example.0x10/a", false},
        {"https://[::1]/a", false},
        {"https://[::ffff:127.0.0.1]/a", false},
        {"https://[2001:db8::1]/a", false},
        // localhost
        {"https://localhost/a", false},
        {"https://LOCALHOST/a", false},
        {"https://localhost./a", false},
        {"https://cdn.localhost/a", false},
        {"https://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/a", false},
        // characters the parsers read differently, or that no host holds
        {"https://cdn.example.com\\@evil.example/a", false},
        {"https:\\\\cdn.example.com/a", false},
        {"https://cdn.example.com/a\nb", false},
        {"https://cdn.example.com/a\tb", false},
        {"https://cdn.exa mple.com/a", false},
        {"https://cdn.exam%00ple.com/a", false},
        {"https://cdn.exam<ple.com/a", false},
        {"https://\xFF.example/a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_allowed_file_url(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace orvex
