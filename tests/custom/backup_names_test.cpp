/*
 * Pins down, with tables of names and numbers, the rules that decide what a backup archive may
 * contain. The path tests reduce a raw member name to its components or refuse it, judge single
 * components by length, and tell markers and folders from ordinary members. The last test covers
 * which members are stored, the marker's exact text and the compression ratio limit. No fixture or
 * file is set up, so a failing row points straight at the rule it names.
 */
#include <gtest/gtest.h>

#include "custom/backup/backup_format.hpp"
#include "custom/backup/member_paths.hpp"

namespace orvex {
namespace {

using Components = std::optional<std::vector<std::string>>;

TEST(BackupMemberPaths, ReducesNamesOrRefusesThem) {
    using V = std::vector<std::string>;
    // A ".." removes the component before it, so "custom/x/../a.txt" becomes custom, a.txt, while
    // "custom/../../a.txt" climbs past the top and is refused.
    const struct {
        // A std::string rather than a C string, because one row holds a NUL byte and gives its
        // length, 14, explicitly.
        std::string name;
        // nullopt means the name is refused.
        Components expected;
    } cases[] = {
        {"custom/hud/a.txt", V{"custom", "hud", "a.txt"}},
        {"/custom/hud/a.txt", V{"custom", "hud", "a.txt"}},
        {"C:\\custom\\hud\\a.txt", V{"custom", "hud", "a.txt"}},
        {"c:custom/a.txt", V{"custom", "a.txt"}},
        {"\\\\server\\share\\custom\\a.txt", V{"custom", "a.txt"}},
        {"\\\\?\\C:\\custom\\a.txt", V{"custom", "a.txt"}},
        {"\\\\?\\UNC\\server\\share\\custom\\a.txt", V{"custom", "a.txt"}},
        {"custom\\b.txt", V{"custom", "b.txt"}},
        {"custom/x/../a.txt", V{"custom", "a.txt"}},
        {"custom/./a.txt", V{"custom", "a.txt"}},
        {"custom/", V{"custom"}},
        {"custom_disabled/orvex-hud/.orvex-pack.json", V{"custom_disabled", "orvex-hud", ".orvex-pack.json"}},
        {"custom/\xC3\xA9t\xC3\xA9.txt", V{"custom", "\xC3\xA9t\xC3\xA9.txt"}},
        {"custom/com10.cfg", V{"custom", "com10.cfg"}},
        {"../custom/a.txt", std::nullopt},
        {"custom/../../a.txt", std::nullopt},
        {"Custom/a.txt", std::nullopt},
        {"readme.txt", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"//custom/a.txt", std::nullopt},  // a UNC prefix: nothing is left
        {"custom/C:/a.txt", std::nullopt},
        {"custom/a:b.txt", std::nullopt},
        {std::string("custom/a\0b.txt", 14), std::nullopt},
        {"custom/con.txt", std::nullopt},
        {"custom/CON .txt", std::nullopt},
        {"custom/com1.cfg", std::nullopt},
        {"custom/com0.cfg", std::nullopt},                // the entry-name rule
        {"custom/config$.txt", std::nullopt},             // the Windows rule
        {"custom/lpt\xC2\xB9.txt", std::nullopt},         // a superscript digit
        {"custom/a\x01.txt", std::nullopt},
        {"custom/a\xC2\x85.txt", std::nullopt},           // U+0085
        {"custom/a\x7F", std::nullopt},
        {"custom/ leading", std::nullopt},
        {"custom/trailing.", std::nullopt},
        {"custom/trailing ", std::nullopt},
        {"custom/a*b", std::nullopt},
        {"custom/" + std::string(256, 'x'), std::nullopt},
        {"custom/" + std::string(255, 'x'), V{"custom", std::string(255, 'x')}},
    };
    for (const auto& c : cases) EXPECT_EQ(backup_entry_components(c.name), c.expected) << c.name;
}

TEST(BackupMemberPaths, CountsUtf16UnitsForWindowsNames) {
    // 128 characters outside the BMP: 512 bytes, refused by either rule; 127 two-byte
    // characters are 254 bytes and 127 units, accepted by both.
    std::string astral;
    for (int i = 0; i < 64; ++i) astral += "\xF0\x9F\x98\x80";  // 64 x U+1F600: 256 bytes, 128 units
    // 64 x 4 + 128 = 384 bytes and 64 x 2 + 128 = 256 units, one unit over the limit of 255. It is
    // only 192 code points, so counting those would wrongly accept it.
    EXPECT_FALSE(is_windows_file_name(astral + std::string(128, 'a')));
    std::string two_byte;
    for (int i = 0; i < 127; ++i) two_byte += "\xC3\xA9";
    EXPECT_TRUE(is_backup_component(two_byte));
}

TEST(BackupMemberPaths, KindsOfMembers) {
    EXPECT_TRUE(is_backup_marker_name("orvex-backup.json"));
    // The backup marker is matched by exact case and only at the archive's root.
    EXPECT_FALSE(is_backup_marker_name("Orvex-Backup.json"));
    EXPECT_FALSE(is_backup_marker_name("custom/orvex-backup.json"));
    EXPECT_TRUE(is_folder_member_name("custom/hud/"));
    EXPECT_TRUE(is_folder_member_name("custom\\hud\\"));
    EXPECT_FALSE(is_folder_member_name("custom/hud"));
    using V = std::vector<std::string>;
    // Unlike the backup marker, a pack marker matches in any case. It must sit directly inside a
    // pack folder, which is why the deeper path below fails.
    EXPECT_TRUE(is_pack_marker_entry(V{"custom", "ORVEX-Hud", ".Orvex-Pack.JSON"}));
    EXPECT_FALSE(is_pack_marker_entry(V{"custom", "orvex-bad_key", ".orvex-pack.json"}));
    EXPECT_FALSE(is_pack_marker_entry(V{"custom", "orvex-hud", "x", ".orvex-pack.json"}));
}

TEST(BackupFormat, StoredExtensionsAndMarker) {
    const struct {
        const char* name;
        bool stored;
    } cases[] = {
        {"custom/maps/x.BSP", true}, {"custom/a.tar.bz2", true}, {"custom/p/pak01_dir.vpk", true},
        {"custom/m.vtf", true},      {"custom/s.Ogg", true},     {"custom/.vpk", false},
        {"custom/noext", false},     {"custom/a.cfg", false},    {"custom/x.vpk/readme", false},
        {"custom/a.vpk.", false},
    };
    // Only the last component's last extension counts, in any case: "a.tar.bz2" gives bz2,
    // "x.vpk/readme" gives none, and neither does ".vpk", whose only dot comes first.
    for (const auto& c : cases) EXPECT_EQ(is_stored_member(c.name), c.stored) << c.name;
    EXPECT_EQ(name_extension("x.ZIP"), "ZIP");
    EXPECT_EQ(name_extension(".zip"), std::nullopt);
    EXPECT_EQ(name_extension(".."), std::nullopt);

    // The whole text is compared, so key order, indentation and the version string are all part of
    // the expectation.
    EXPECT_EQ(backup_marker_text({1729000000, 30, true}),
              "{\n  \"app\": \"orvex-desktop\",\n  \"createdAt\": 1729000000,\n  \"files\": 30,\n"
              "  \"includesOrvexPacks\": true,\n  \"version\": \"0.1.1\"\n}");
    // The arguments are the full size, then the compressed size. 2'010'000 / 10'000 is 201 and
    // suspicious, 2'009'999 / 10'000 stays below 201 and passes. One MiB passes even with a
    // compressed size of 0, which must not divide by zero.
    EXPECT_FALSE(has_suspicious_ratio(1'048'576, 0));
    EXPECT_TRUE(has_suspicious_ratio(2'010'000, 10'000));
    EXPECT_FALSE(has_suspicious_ratio(2'009'999, 10'000));
    EXPECT_TRUE(has_suspicious_ratio(2'097'152, 0));
}

}  // namespace
}  // namespace orvex
