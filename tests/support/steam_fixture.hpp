#pragma once
// Generated Steam and TF2 folder trees for the game tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::test {

struct ListedLibrary {
    std::filesystem::path path;
    bool hasTf2 = false;
};

// steamapps/ under `library`, so discovery accepts it.
void make_library(const std::filesystem::path& library);
// A library file in the current layout: numbered objects with "path" and "apps".
void write_libraryfolders(const std::filesystem::path& root, const std::vector<ListedLibrary>& libraries);
// Any library file text.
void write_libraryfolders_text(const std::filesystem::path& root, std::string_view text);
// appmanifest_440.acf with the given raw KeyValues text for the installdir value.
void write_appmanifest(const std::filesystem::path& library, std::string_view installdir_token);
// registry.vdf with one value under Registry/HKCU/Software/Valve/Steam.
void write_registry(const std::filesystem::path& file, std::string_view key, std::string_view value);

// A game folder whose tf folder passes the probe; steam.inf only when a version is given.
void make_tf2_game(const std::filesystem::path& game, std::optional<std::string> patch_version = {});
// The game folder under a library for the default install folder name.
std::filesystem::path default_game_dir(const std::filesystem::path& library);
// A library that holds TF2 under its default folder name.
void make_library_with_tf2(const std::filesystem::path& library);

std::filesystem::path real_path(const std::filesystem::path& p);
std::vector<std::string> texts(const std::vector<std::filesystem::path>& paths);

}  // namespace orvex::test
