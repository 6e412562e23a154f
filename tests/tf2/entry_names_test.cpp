/*
 * Pins down the rules for names in the game's custom folder: which are accepted, which denote a
 * content pack, which operation key they take, and how VPK and ZIP member names are read. Most
 * tests are tables of names run through one function, with the name printed on failure. The rules
 * build on each other: pack_folder_name decides whether entry_operation_key gives a pack key or a
 * custom entry key. The last test feeds those keys to begin_operation to show that the two kinds
 * really block each other.
 */
#include <gtest/gtest.h>

#include "core/operations.hpp"
#include "tf2/entry_names.hpp"

namespace orvex {
namespace {

TEST(EntryNameRuleTest, AcceptedAndRefusedNames) {
    const std::string max_ascii(255, 'a');
    // Each é takes two bytes in UTF-8, so 128 of them make 256 bytes, one over the limit of 255.
    const std::string two_byte_128 = [] {
        std::string s;
        for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
        return s;
    }();
    struct Case {
        std::string name;
        bool safe;
    };
    // Length counts in bytes: dropping one é leaves 254 and passes. A space is refused at either
    // end and a dot at the end, yet both may stand inside, and a dot may lead. Device names are
    // refused whatever their case or extension. The name with a NUL is given its length, 8,
    // because a plain literal would end at "nul" and test a reserved name instead.
    const Case cases[] = {
        {"", false},
        {max_ascii, true},
        {max_ascii + "a", false},
        {two_byte_128, false},  // 256 bytes although 128 characters
        {two_byte_128.substr(2), true},
        {"hud.", false},
        {"hud ", false},
        {".", false},
        {"..", false},
        {". .", false},
        {" hud", false},
        {".hidden", true},
        {"my hud", true},
        {"a/b", false},
        {"a\\b", false},
        {"c:", false},
        {"a<b", false},
        {"a>b", false},
        {"a\"b", false},
        {"a|b", false},
        {"what?", false},
        {"*.vpk", false},
        {"tab\there", false},
        {"line\nfeed", false},
        {std::string("nul\0byte", 8), false},
        {"del\x7F", false},
        {"nel\xC2\x85", false},       // U+0085
        {"csi\xC2\x9B", false},       // U+009B
        {"nb\xC2\xA0sp", true},        // U+00A0 in the middle
        {"ideo\xE3\x80\x80sp", true},  // U+3000 in the middle
        {"con", false},
        {"CON", false},
        {"Con.txt", false},
        {"nul.vpk", false},
        {"com1", false},
        {"LPT9.cfg", false},
        {"conout$", false},
        {"con .txt", false},
        {"con\xE3\x80\x80.txt", false},
        {"com10", true},
        {"conx", true},
        {"con_hud", true},
        {".con", true},
        {"pak01_dir.vpk", true},
        {"\xFF\xFEhud", false},  // not UTF-8: no text names it
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << '"' << c.name << '"';
}

// The second control range is U+0080 to U+009F, bytes C2 80 to C2 9F in UTF-8. The no-break space,
// C2 A0, lies just past it and does not count, nor does U+2028.
TEST(EntryNameRuleTest, ControlCharacters) {
    for (std::string s : {"\x01", "a\x1F", "\x7F", "\xC2\x80", "\xC2\x9F", "x\ty"}) EXPECT_TRUE(has_control_char(s)) << s;
    for (std::string s : {"", "abc", "\xC2\xA0", "\xE2\x80\xA8", " "}) EXPECT_FALSE(has_control_char(s)) << s;
}

// A match returns the name in lower case. What follows "orvex-" must be a valid pack key, so
// "orvex--hud" fails because its key would be "-hud", which starts with a hyphen.
TEST(EntryNameRuleTest, PackFolderNames) {
    for (const char* name : {"orvex-hud", "ORVEX-Hud", "Orvex-HUD"}) EXPECT_EQ(pack_folder_name(name), "orvex-hud") << name;
    EXPECT_EQ(pack_folder_name("orvex-mvm-2"), "orvex-mvm-2");
    for (std::string name : {std::string("orvex-"), std::string("orvex--hud"), std::string("orvex-bad_key"),
                             "orvex-" + std::string(49, 'k'), std::string("hud"), std::string("xorvex-hud"),
                             std::string("orvex_hud")})
        EXPECT_EQ(pack_folder_name(name), std::nullopt) << name;
    // A key of 48 characters is the longest accepted; 49 is refused above.
    EXPECT_EQ(pack_folder_name("orvex-" + std::string(48, 'k')), "orvex-" + std::string(48, 'k'));
}

// A name that fails the pack rule is still usable and falls back to a custom entry key, folded to
// lower case. Ä keeps its bytes, since folding covers ASCII letters.
TEST(EntryNameRuleTest, OperationKeysFollowThePackRule) {
    EXPECT_EQ(entry_operation_key("ORVEX-HUD"), "content:hud");
    EXPECT_EQ(entry_operation_key("MyHud"), "custom:entry:myhud");
    EXPECT_EQ(entry_operation_key("orvex-bad_key"), "custom:entry:orvex-bad_key");
    EXPECT_EQ(entry_operation_key("\xC3\x84pfel"), "custom:entry:\xC3\x84pfel");
}

TEST(EntryNameRuleTest, VpkParts) {
    EXPECT_EQ(vpk_dir_base("pak01_dir.vpk"), "pak01");
    EXPECT_EQ(vpk_dir_base("My_Pak_DIR.VPK"), "my_pak");
    // An empty base is a match and differs from nullopt, which means the name does not end in
    // "_dir.vpk".
    EXPECT_EQ(vpk_dir_base("_dir.vpk"), "");
    EXPECT_EQ(vpk_dir_base("pak01.vpk"), std::nullopt);
    EXPECT_EQ(vpk_dir_base("dir.vpk"), std::nullopt);

    // A chunk name is the base, an underscore, exactly three digits and ".vpk", with nothing
    // before or after.
    for (const char* name : {"pak01_000.vpk", "PAK01_123.VPK", "pak01_999.Vpk"}) EXPECT_TRUE(is_vpk_chunk_of("pak01", name)) << name;
    for (const char* name : {"pak01_dir.vpk", "pak01_0000.vpk", "pak01_00a.vpk", "pak01__000.vpk", "pak01x_000.vpk",
                             "pak01_000.vpk.bak", "pak01_00.vpk", "pak01000.vpk", "pak02_000.vpk", "pak01_000.vpx"})
        EXPECT_FALSE(is_vpk_chunk_of("pak01", name)) << name;
    EXPECT_TRUE(is_vpk_chunk_of("", "_000.vpk"));
    EXPECT_TRUE(is_vpk_chunk_of("PAK01", "pak01_000.vpk"));  // both sides fold
}

// A name that is valid UTF-8 stays as it is. Otherwise each byte is read as code page 437, so 81
// becomes ü. E1 B0 begins a three-byte UTF-8 sequence that never ends, so it turns into two
// characters, ß and ░.
TEST(EntryNameRuleTest, ZipMemberNames) {
    EXPECT_EQ(zip_entry_name("custom/hud/a.res"), "custom/hud/a.res");
    EXPECT_EQ(zip_entry_name("custom/\xC3\xA9t\xC3\xA9"), "custom/\xC3\xA9t\xC3\xA9");  // UTF-8 whatever the flag
    EXPECT_EQ(zip_entry_name("\x81"), "\xC3\xBC");                                       // ü
    EXPECT_EQ(zip_entry_name("a\x80\xFF"), "a\xC3\x87\xC2\xA0");                         // Ç and no-break space
    EXPECT_EQ(zip_entry_name("\xE1\xB0"), "\xC3\x9F\xE2\x96\x91");                       // ß ░: not UTF-8 together
    EXPECT_EQ(zip_entry_name(std::string("\0", 1)), std::string("\0", 1));
}

// Custom entries and content packs share one set of operation keys: an entry named as a
// pack waits for that pack.
TEST(OperationsTest, EntryKeysMeetPackKeys) {
    OperationRegistry state;
    auto verify = begin_operation(state, "content:hud");
    ASSERT_TRUE(verify);
    // The folded name gives content:hud, the key that verify took above, so the second start is
    // refused with the pack's wording.
    auto enable = begin_operation(state, entry_operation_key("ORVEX-HUD"));
    ASSERT_FALSE(enable);
    EXPECT_EQ(enable.error().message(), "an operation on the hud pack is already in progress");

    auto first = begin_operation(state, entry_operation_key("MyHud"));
    ASSERT_TRUE(first);
    auto second = begin_operation(state, entry_operation_key("myhud"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "a change to myhud is already in progress");
}

}  // namespace
}  // namespace orvex
