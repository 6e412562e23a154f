/*
 * Builds Steam folder trees on disk by formatting KeyValues text and passing it to write_file,
 * which creates missing parent folders. The writers don't depend on each other, so a test combines
 * them and can leave a piece out. Values go into the text unescaped, so a caller that needs a
 * quote or backslash in one must escape it first.
 */
#include "support/steam_fixture.hpp"

#include <fmt/format.h>

#include "support/test_support.hpp"

namespace orvex::test {

namespace fs = std::filesystem;

void make_library(const fs::path& library) { fs::create_directories(library / "steamapps"); }

// Entries are numbered from 0 by list position. App 228980 goes into each entry, so a library
// without TF2 still has a non-empty "apps" block. The listed folders are not created here.
void write_libraryfolders(const fs::path& root, const std::vector<ListedLibrary>& libraries) {
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const auto& lib = libraries[i];
        text += fmt::format("\t\"{}\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t\t\"apps\"\n\t\t{{\n", i, lib.path.string());
        text += "\t\t\t\"228980\"\t\t\"1000\"\n";
        if (lib.hasTf2) text += "\t\t\t\"440\"\t\t\"2000\"\n";
        text += "\t\t}\n\t}\n";
    }
    write_libraryfolders_text(root, text + "}\n");
}

void write_libraryfolders_text(const fs::path& root, std::string_view text) {
    write_file(root / "steamapps/libraryfolders.vdf", text);
}

// The token goes in without added quotes: "\"TF2 Beta\"" writes a string, "{ }" an object in its
// place.
void write_appmanifest(const fs::path& library, std::string_view installdir_token) {
    write_file(library / "steamapps/appmanifest_440.acf",
               fmt::format("\"AppState\"\n{{\n\t\"appid\"\t\t\"440\"\n\t\"installdir\"\t\t{}\n}}\n", installdir_token));
}

void write_registry(const fs::path& file, std::string_view key, std::string_view value) {
    write_file(file, fmt::format("\"Registry\"\n{{\n\t\"HKCU\"\n\t{{\n\t\t\"Software\"\n\t\t{{\n\t\t\t\"Valve\"\n\t\t\t{{\n"
                                 "\t\t\t\t\"Steam\"\n\t\t\t\t{{\n\t\t\t\t\t\"{}\"\t\t\"{}\"\n"
                                 "\t\t\t\t}}\n\t\t\t}}\n\t\t}}\n\t}}\n}}\n",
                                 key, value));
}

void make_tf2_game(const fs::path& game, std::optional<std::string> patch_version) {
    write_file(game / "tf/gameinfo.txt", "\"GameInfo\"\n{\n\tgame\t\"Team Fortress 2\"\n}\n");
    if (patch_version) write_file(game / "tf/steam.inf", "ClientVersion=1\nPatchVersion=" + *patch_version + "\n");
}

fs::path default_game_dir(const fs::path& library) { return library / "steamapps/common/Team Fortress 2"; }

void make_library_with_tf2(const fs::path& library) {
    make_library(library);
    make_tf2_game(default_game_dir(library));
}

// Throws when the path does not exist, so the tree must be built first.
fs::path real_path(const fs::path& p) { return fs::canonical(p); }

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.native());
    return out;
}

}  // namespace orvex::test
