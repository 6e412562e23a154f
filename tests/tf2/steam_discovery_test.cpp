/*
 * Checks how a scan turns environment variables and folders into Steam roots, their libraries and
 * candidate TF2 game folders. Each scan test builds a tree in a TempDir with the Steam fixture,
 * runs scan_steam on a fixed environment and compares the three lists in order. Roots come from
 * registry files and known folders, libraries from each root and its library file, and candidates
 * from the libraries that really hold a game. Two further tests skip the scan and exercise library
 * entry parsing and path comparison directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/steam_fixture.hpp"
#include "support/test_support.hpp"
#include "tf2/steam_discovery.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::real_path;
using test::ListedLibrary;
using test::TempDir;
using test::texts;

// HOME is set last, so a value for it in extra is overwritten. The scan gets just these variables,
// which keeps the Steam installation of the machine running the tests out of the result.
SteamScan scan_home(const fs::path& home, std::map<std::string, std::string, std::less<>> extra = {}) {
    extra["HOME"] = home.string();
    return scan_steam(fixed_environment(std::move(extra)));
}

// Takes the native text of each path, so a different spelling of the same folder counts as a
// difference.
std::vector<std::pair<std::string, bool>> listed(const SteamScan& scan) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& l : scan.libraries) out.emplace_back(l.path.native(), l.hasTf2);
    return out;
}

TEST(SteamDiscoveryTest, FindsTf2InEachKindOfInstallation) {
    const char* data_folders[] = {".local/share/Steam", ".var/app/com.valvesoftware.Steam/.local/share/Steam",
                                  "snap/steam/common/.local/share/Steam", ".steam/debian-installation"};
    // A new home for each folder means the root can have been found through that one location
    // only.
    for (const char* folder : data_folders) {
        TempDir home;
        const fs::path root = home / folder;
        test::make_library_with_tf2(root);
        test::write_libraryfolders(root, {{root, true}});

        SteamScan scan = scan_home(home.path());
        EXPECT_EQ(texts(scan.roots), texts({real_path(root)})) << folder;
        EXPECT_EQ(listed(scan), (std::vector<std::pair<std::string, bool>>{{root.native(), true}})) << folder;
        EXPECT_EQ(texts(scan.candidates), texts({test::default_game_dir(root)})) << folder;
    }
}

// Three routes lead to one folder besides its own path: two links and a registry value that goes
// through a link and ends in a slash. Comparing them as text would give several roots, so they
// must be resolved first.
TEST(SteamDiscoveryTest, LinkedSpellingsOfOneInstallationGiveOneRoot) {
    TempDir home;
    const fs::path root = home / ".local/share/Steam";
    test::make_library_with_tf2(root);
    fs::create_directories(home / ".steam");
    fs::create_directory_symlink(root, home / ".steam/root");
    fs::create_directory_symlink(root, home / ".steam/steam");
    test::write_registry(home / ".steam/registry.vdf", "SteamPath", (home / ".steam/steam/").string());

    SteamScan scan = scan_home(home.path());
    EXPECT_EQ(texts(scan.roots), texts({real_path(root)}));
    ASSERT_EQ(scan.libraries.size(), 1u);
    EXPECT_FALSE(scan.libraries[0].hasTf2);  // no library file: the root alone, TF2 not listed
    // The game is still a candidate although no library file lists it: candidates depend on the
    // folder on disk, while hasTf2 repeats what the library file says.
    EXPECT_EQ(scan.candidates.size(), 1u);
}

TEST(SteamDiscoveryTest, RegistryFilesComeBeforeTheUsualFolders) {
    struct Case {
        const char* registry;
        const char* key;
        const char* value_suffix;  // appended to the custom root
    };
    // SteamPath names the root itself. SourceModInstallPath names a folder two levels below it, so
    // "/steamapps/sourcemods" has to come off the end, in any case and with or without a final
    // slash, to reach the same root.
    const Case cases[] = {
        {".steam/registry.vdf", "SteamPath", ""},
        {".steam/registry.vdf", "SourceModInstallPath", "/steamapps/sourcemods"},
        {".var/app/com.valvesoftware.Steam/.steam/registry.vdf", "SteamPath", "/"},
        {"snap/steam/common/.steam/registry.vdf", "SourceModInstallPath", "/SteamApps/sourcemods/"},
    };
    for (const auto& c : cases) {
        // The custom root lies outside home, so nothing but the registry value can lead the scan
        // to it.
        TempDir home, elsewhere;
        const fs::path custom = elsewhere / "Games/Steam";
        const fs::path usual = home / ".local/share/Steam";
        test::make_library(custom);
        test::make_library(usual);
        test::write_registry(home / c.registry, c.key, custom.string() + c.value_suffix);

        SteamScan scan = scan_home(home.path());
        // Both roots exist, so this checks their order as well: the one from the registry must
        // come first.
        EXPECT_EQ(texts(scan.roots), texts({real_path(custom), real_path(usual)})) << c.registry << " " << c.key;
    }
}

TEST(SteamDiscoveryTest, UnusableSourcesContributeNothing) {
    TempDir home;
    // A sourcemods path that does not end in steamapps/sourcemods names no root.
    test::write_registry(home / ".steam/registry.vdf", "SourceModInstallPath", (home / "mods").string());
    // A folder without steamapps is not a Steam root.
    fs::create_directories(home / ".local/share/Steam");
    // A broken registry file is skipped.
    test::write_file(home / "snap/steam/common/.steam/registry.vdf", "\"Registry\" {");

    SteamScan scan = scan_home(home.path());
    EXPECT_TRUE(scan.roots.empty());
    EXPECT_TRUE(scan.libraries.empty());
    EXPECT_TRUE(scan.candidates.empty());

    // Without HOME there is no folder to start from, and the scan returns an empty result instead
    // of failing.
    EXPECT_TRUE(scan_steam(fixed_environment({})).roots.empty());  // no HOME at all
}

TEST(SteamDiscoveryTest, XdgDataHomeReplacesTheDefaultDataFolder) {
    TempDir home, data;
    test::make_library_with_tf2(data / "Steam");
    // Home stays empty here, so the root can come from XDG_DATA_HOME alone, with "Steam" appended
    // to it.
    SteamScan scan = scan_home(home.path(), {{"XDG_DATA_HOME", data.path().string()}});
    EXPECT_EQ(texts(scan.roots), texts({real_path(data / "Steam")}));
}

// Listed libraries are merged across both roots, and the order then depends on whether each one
// lists TF2.
TEST(SteamDiscoveryTest, LibrariesListingTf2ComeFirstAndDuplicatesAreDropped) {
    TempDir home, drives;
    const fs::path root = home / ".local/share/Steam";
    const fs::path second = home / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    const fs::path a = drives / "a", b = drives / "b", c = drives / "c";
    for (const auto& p : {root, second, a, b, c}) test::make_library(p);

    // The root lists itself without TF2, then a library with TF2, then one that has no steamapps.
    test::write_libraryfolders(root, {{root, false}, {a, true}, {drives / "gone", true}});
    // The second root does not list itself; it lists `a` again (with a trailing slash) and two more.
    test::write_libraryfolders(second, {{a.string() + "/", false}, {b, false}, {c, true}});

    SteamScan scan = scan_home(home.path());
    using L = std::vector<std::pair<std::string, bool>>;
    // Before sorting, the order is root, a, second, b, c: "gone" drops out for lack of a steamapps
    // folder, and the second mention of a is a duplicate, so the flag from its first mention
    // stays. A root that does not list itself is still added, ahead of the libraries it lists.
    // Moving those with TF2 to the front gives a, c, then root, second, b.
    EXPECT_EQ(listed(scan), (L{{a.native(), true},
                               {c.native(), true},
                               {real_path(root).native(), false},
                               {real_path(second).native(), false},
                               {b.native(), false}}));
}

// Short ranges can keep their order by luck, since sort routines often use insertion sort for
// them. With 25 libraries, an unstable sort is likely to show.
TEST(SteamDiscoveryTest, SortKeepsOrderWithinEachGroupForManyLibraries) {
    TempDir home, drives;
    const fs::path root = home / ".local/share/Steam";
    test::make_library(root);
    std::vector<ListedLibrary> libs{{root, false}};
    for (int i = 0; i < 24; ++i) {
        // Every third library lists TF2, starting with lib1, so 8 of the 24 are spread among the
        // others and have to be moved past them.
        libs.push_back({drives / ("lib" + std::to_string(i)), i % 3 == 1});
        test::make_library(libs.back().path);
    }
    test::write_libraryfolders(root, libs);

    SteamScan scan = scan_home(home.path());
    std::vector<std::pair<std::string, bool>> expected;
    // Two passes over the input, first those with TF2 and then the rest, give the order that a
    // stable sort must produce.
    for (bool group : {true, false})
        for (const auto& l : libs)
            if (l.hasTf2 == group) expected.emplace_back(l.path == root ? real_path(root).native() : l.path.native(), group);
    EXPECT_EQ(listed(scan), expected);
}

TEST(SteamDiscoveryTest, ReadsTheOldLayoutAndSkipsEntriesThatAreNotLibraries) {
    TempDir home, drives;
    const fs::path root = home / ".local/share/Steam";
    const fs::path old_lib = drives / "Old Library";
    test::make_library(root);
    test::make_library(old_lib);
    // These two folders are valid libraries on disk, so if they are missing from the result, the
    // cause is the form of their entries.
    test::make_library(drives / "named");
    test::make_library(drives / "nopath");
    // In the old layout a numbered key holds the path directly as a string. "1" is accepted; the
    // two statistics keys and "x2" are not numbers, "3" has no path, "4" has an object as its
    // path, and "5" is relative.
    test::write_libraryfolders_text(root, "\"LibraryFolders\"\n{\n"
                                          "\t\"TimeNextStatsReport\"\t\"1700000000\"\n"
                                          "\t\"ContentStatsID\"\t\"-123\"\n"
                                          "\t\"1\"\t\"" + old_lib.string() + "\"\n"
                                          "\t\"x2\"\t\"" + (drives / "named").string() + "\"\n"
                                          "\t\"3\"\t{ \"label\" \"" + (drives / "nopath").string() + "\" }\n"
                                          "\t\"4\"\t{ \"path\" { } }\n"
                                          "\t\"5\"\t\"relative/library\"\n"
                                          "}\n");
    SteamScan scan = scan_home(home.path());
    using L = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(listed(scan), (L{{real_path(root).native(), false}, {old_lib.native(), false}}));
}

// Reads single entries without touching the disk, so the paths need not exist. A bare string is
// the old layout and never lists TF2.
TEST(SteamDiscoveryTest, LibraryEntryTakesPathAndLooksFor440AmongApps) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, bool>> library;
    };
    // The app key must be exactly 440, whatever its value is, so 4400 does not count, and neither
    // does an "apps" that is a string. Without a string path there is no library, even if TF2 is
    // listed.
    const Case cases[] = {
        {R"(e "D:\\Steam Library")", std::pair<std::string, bool>{"D:\\Steam Library", false}},
        {R"(e { path "/x" apps { 440 "1" } })", std::pair<std::string, bool>{"/x", true}},
        {R"(e { PATH "/x" Apps { 440 { } } })", std::pair<std::string, bool>{"/x", true}},
        {R"(e { path "/x" apps { 4400 "1" } })", std::pair<std::string, bool>{"/x", false}},
        {R"(e { path "/x" apps "440" })", std::pair<std::string, bool>{"/x", false}},
        {R"(e { apps { 440 "1" } })", std::nullopt},
        {R"(e { path { } })", std::nullopt},
    };
    for (const auto& c : cases) {
        auto tree = parse_vdf(c.text);
        ASSERT_TRUE(tree) << c.text;
        // Each text wraps its entry in the key "e", so the lookup cannot give null here.
        auto lib = read_library_entry(*vdf_get(*tree, "e"));
        // Stops the test on a mismatch, because the checks below read c.library whenever lib has a
        // value.
        ASSERT_EQ(lib.has_value(), c.library.has_value()) << c.text;
        if (lib) {
            EXPECT_EQ(lib->path.native(), c.library->first) << c.text;
            EXPECT_EQ(lib->hasTf2, c.library->second) << c.text;
        }
    }
}

TEST(SteamDiscoveryTest, InstallFolderComesFromTheManifestUnlessItCouldLeaveCommon) {
    struct Case {
        std::optional<std::string> installdir_token;  // nothing: no manifest
        std::string folder;
    };
    // A name with a separator, "..", an empty name or a value that is no string falls back to the
    // default folder, since joining it could point outside steamapps/common. The backslashes are
    // escaped twice, for C++ and for KeyValues, so the reader sees ..\..\TF2 Beta. The last token
    // needs its length, 6, to keep the NUL inside; cut off there, it would become "..".
    const Case cases[] = {
        {"\"TF2 Beta\"", "TF2 Beta"},
        {"\"Team Fortress 2\"", "Team Fortress 2"},
        {std::nullopt, "Team Fortress 2"},
        {"\"..\\\\..\\\\TF2 Beta\"", "Team Fortress 2"},
        {"\"sub/TF2 Beta\"", "Team Fortress 2"},
        {"\"\"", "Team Fortress 2"},
        {"\"..\"", "Team Fortress 2"},
        {"{ }", "Team Fortress 2"},
        {std::string("\"..\0x\"", 6), "Team Fortress 2"},
    };
    for (const auto& c : cases) {
        TempDir home;
        const fs::path root = home / ".local/share/Steam";
        test::make_library(root);
        // Both folders hold a game, so the single candidate shows which name was chosen, not which
        // folder happened to exist.
        for (const char* name : {"TF2 Beta", "Team Fortress 2"}) test::make_tf2_game(root / "steamapps/common" / name);
        if (c.installdir_token) test::write_appmanifest(root, *c.installdir_token);

        SteamScan scan = scan_home(home.path());
        EXPECT_EQ(texts(scan.candidates), texts({real_path(root) / "steamapps/common" / c.folder}))
            << c.installdir_token.value_or("(no manifest)");
    }
}

TEST(SteamDiscoveryTest, AGameFolderWithoutTfIsNoCandidate) {
    TempDir home;
    const fs::path root = home / ".local/share/Steam";
    test::make_library(root);
    // The default game folder exists but has no tf folder inside, so the library is found and its
    // game folder is still not offered.
    fs::create_directories(test::default_game_dir(root) / "hl2");
    EXPECT_TRUE(scan_home(home.path()).candidates.empty());
}

// Case and backslashes are significant, as both make different names on Linux. Any number of
// trailing slashes is ignored.
TEST(SteamDiscoveryTest, PathsCompareByteForByteIgnoringTrailingSlashes) {
    EXPECT_TRUE(same_path("/games/Steam/", "/games/Steam"));
    EXPECT_TRUE(same_path("/games/Steam///", "/games/Steam"));
    EXPECT_FALSE(same_path("/games/steam", "/games/Steam"));
    EXPECT_FALSE(same_path("/games\\Steam", "/games/Steam"));
    // The root folder keeps its slash; stripping it like the others would leave an empty key.
    EXPECT_EQ(path_compare_key("/"), "/");
}

}  // namespace
}  // namespace orvex
