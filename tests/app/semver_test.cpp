// Versions as the update manifest states them, and which of them is an update.

#include <gtest/gtest.h>

#include "app/semver.hpp"

namespace orvex {
namespace {

// Pins down version parsing and comparison through `parse_semver` and `version_differs`. The first
// test reads one version that uses all five parts, then feeds in strings that must each come back
// as an error. The second parses pairs and asks only whether they differ, so neither direction nor
// precedence plays a part.
TEST(SemVerTest, ParsesTheFivePartsAndRefusesMalformedVersions) {
    auto v = parse_semver("1.20.3-rc.1.x-y+build.7.001");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "7", "001"}));  // build identifiers may have leading zeros

    // Leading zeros are refused in the three numbers and in a numeric pre-release identifier
    // (`1.2.3-01`), unlike `001` in build metadata above. The twenty-digit major exceeds even an
    // unsigned 64-bit integer, so it must fail rather than wrap.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", "1.2.3-", "1.2.3+",
                            "1.2.3-rc..1", "1.2.3-01", "1.2.3-rc_1", "1.2.3+a..b", " 1.2.3", "1.2.x",
                            "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
    }
}

TEST(SemVerTest, AnyDifferenceIsAnUpdateOlderOnesIncluded) {
    struct Case {
        const char* running;
        const char* release;
        bool differs;
    };
    for (const Case& c : {
             Case{"0.1.1", "0.1.1", false},
             Case{"0.1.1", "0.1.2", true},
             Case{"0.1.1", "0.1.0", true},  // older: the manifest decides
             Case{"0.1.1", "1.0.0", true},
             Case{"0.1.1", "0.2.1", true},
             Case{"0.1.1", "0.1.1-beta", true},
             Case{"0.1.1-beta.1", "0.1.1-beta.1", false},
             Case{"0.1.1-beta.1", "0.1.1-beta.2", true},
             Case{"0.1.1", "0.1.1+linux", true},  // same numbers, other build metadata
             Case{"0.1.1+a", "0.1.1+a", false},
             Case{"0.1.1+a", "0.1.1+b", true},
         }) {
        auto running = parse_semver(c.running);
        auto release = parse_semver(c.release);
        // Both must have parsed before the next line dereferences them.
        ASSERT_TRUE(running && release);
        EXPECT_EQ(version_differs(*running, *release), c.differs) << c.running << " -> " << c.release;
    }
}

}  // namespace
}  // namespace orvex
