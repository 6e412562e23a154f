/*
 * Searches for Steam in a chain where each stage feeds the next: candidate roots, the libraries
 * each root lists, then game folders inside those libraries. Registry files supply roots first,
 * fixed install locations after them. Each stage drops paths whose text it has already seen, so
 * the first one found keeps its place. That order matters, since a caller may take the first
 * candidate that passes its own probe. Files that cannot be read or parsed count as absent and
 * leave the other sources usable.
 */
#include "tf2/steam_discovery.hpp"

#include <algorithm>

#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace orvex {

namespace fs = std::filesystem;

namespace {

// Steam's files are a few kilobytes; registry.vdf lists every app and grows the most.
constexpr std::uint64_t kSteamFileLimit = 8 * 1024 * 1024;
constexpr const char* kDefaultInstallDir = "Team Fortress 2";
constexpr const char* kFlatpakHome = ".var/app/com.valvesoftware.Steam";
constexpr const char* kSnapHome = "snap/steam/common";

bool is_folder(const fs::path& p) {
    std::error_code ec;
    // The error_code overload turns a failure such as denied permission into false instead of an
    // exception that would end the scan.
    return fs::is_directory(p, ec);
}

// A relative path would be looked up against whatever folder the process runs in,
// and a NUL byte would cut the path short at the system call.
bool usable_path_text(std::string_view text) {
    return !text.empty() && text.front() == '/' && text.find('\0') == std::string_view::npos;
}

std::optional<VdfValue> read_vdf_file(const fs::path& path) {
    auto text = read_small_text(path, kSteamFileLimit);
    if (!text) return std::nullopt;
    auto parsed = parse_vdf(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Descends one key at a time. The result points into `root`, so the tree must outlive it.
const VdfValue* vdf_path(const VdfValue& root, std::initializer_list<std::string_view> keys) {
    const VdfValue* v = &root;
    for (auto key : keys) {
        v = vdf_get(*v, key);
        if (!v) return nullptr;
    }
    return v;
}

std::optional<std::string> string_at(const VdfValue& root, std::initializer_list<std::string_view> keys) {
    const VdfValue* v = vdf_path(root, keys);
    if (v && v->is_string()) return *v->string();
    return std::nullopt;
}

std::string_view without_trailing_slashes(std::string_view s) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    return s;
}

// Steam on Linux keeps the values Windows holds in the registry in its own
// registry.vdf. SteamPath is the root; files without it still name the sourcemods folder.
std::optional<std::string> root_from_registry_file(const fs::path& file) {
    auto tree = read_vdf_file(file);
    if (!tree) return std::nullopt;
    const VdfValue* steam = vdf_path(*tree, {"Registry", "HKCU", "Software", "Valve", "Steam"});
    if (!steam) return std::nullopt;
    if (auto p = string_at(*steam, {"SteamPath"}); p && !p->empty()) return p;
    auto mods = string_at(*steam, {"SourceModInstallPath"});
    if (!mods) return std::nullopt;
    // Slashes go first so the suffix can match: "/home/u/Steam/steamapps/sourcemods/" loses its
    // last slash, then the suffix, and "/home/u/Steam" is left.
    std::string_view v = without_trailing_slashes(*mods);
    constexpr std::string_view suffix = "/steamapps/sourcemods";
    if (!ends_with_ascii_ci(v, suffix)) return std::nullopt;
    v.remove_suffix(suffix.size());
    // Text that is nothing but the suffix puts Steam at the filesystem root, so the empty
    // remainder becomes "/".
    return v.empty() ? std::string("/") : std::string(v);
}

std::vector<std::string> root_candidates(const EnvLookup& env) {
    std::vector<std::string> out;
    auto home_value = env("HOME");
    // Without a usable HOME the search ends here, even when XDG_DATA_HOME is set.
    if (!home_value || !usable_path_text(*home_value)) return out;
    const fs::path home(*home_value);

    for (const fs::path& file : {home / ".steam/registry.vdf", home / kFlatpakHome / ".steam/registry.vdf",
                                 home / kSnapHome / ".steam/registry.vdf"}) {
        if (auto root = root_from_registry_file(file)) out.push_back(std::move(*root));
    }

    auto xdg = env("XDG_DATA_HOME");
    const fs::path data_home = xdg && usable_path_text(*xdg) ? fs::path(*xdg) : home / ".local/share";
    for (const fs::path& dir : {home / ".steam/root", home / ".steam/steam", data_home / "Steam",
                                home / ".steam/debian-installation", home / kFlatpakHome / ".local/share/Steam",
                                home / kSnapHome / ".local/share/Steam"}) {
        out.push_back(dir.native());
    }
    return out;
}

bool contains_path(const auto& items, const fs::path& p, auto project) {
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return same_path(project(item), p); });
}

std::vector<fs::path> find_roots(const EnvLookup& env) {
    std::vector<fs::path> roots;
    for (const auto& text : root_candidates(env)) {
        // Text taken from a registry file has not been checked for a leading "/" or a NUL until
        // here.
        if (!usable_path_text(text)) continue;
        fs::path candidate(text);
        if (!is_folder(candidate / "steamapps")) continue;
        std::error_code ec;
        // Links are resolved so that two names for one folder, such as .steam/root and
        // .steam/steam pointing at the same place, give one root. If resolving fails, the
        // candidate is kept as written.
        fs::path canonical = fs::canonical(candidate, ec);
        fs::path root = ec ? candidate : canonical;
        if (contains_path(roots, root, [](const fs::path& r) -> const fs::path& { return r; })) continue;
        roots.push_back(std::move(root));
    }
    return roots;
}

bool all_ascii_digits(std::string_view key) {
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<SteamLibrary> libraries_listed_by(const fs::path& root) {
    std::vector<SteamLibrary> listed;
    auto tree = read_vdf_file(root / "steamapps/libraryfolders.vdf");
    if (!tree) return listed;
    const VdfValue* folders = vdf_get(*tree, "libraryfolders");
    if (!folders || !folders->is_object()) return listed;
    for (const auto& [key, child] : *folders->entries()) {
        if (!all_ascii_digits(key)) continue;
        if (auto lib = read_library_entry(child)) listed.push_back(std::move(*lib));
    }
    return listed;
}

std::vector<SteamLibrary> libraries_of_root(const fs::path& root) {
    auto libs = libraries_listed_by(root);
    auto path_of = [](const SteamLibrary& l) -> const fs::path& { return l.path; };
    // The root counts as a library even when its list omits it or cannot be read. It goes in
    // before the filter below, so it must pass the same checks as the listed ones.
    if (!contains_path(libs, root, path_of)) libs.insert(libs.begin(), SteamLibrary{root, false});
    std::erase_if(libs, [](const SteamLibrary& l) {
        return !usable_path_text(l.path.native()) || !is_folder(l.path / "steamapps");
    });
    return libs;
}

std::vector<SteamLibrary> find_libraries(const std::vector<fs::path>& roots) {
    std::vector<SteamLibrary> libraries;
    auto path_of = [](const SteamLibrary& l) -> const fs::path& { return l.path; };
    for (const auto& root : roots) {
        for (auto& lib : libraries_of_root(root)) {
            if (!contains_path(libraries, lib.path, path_of)) libraries.push_back(std::move(lib));
        }
    }
    // Libraries known to hold the game move ahead while each group keeps its order: A, B, C, D
    // with the flag on B and D becomes B, D, A, C. The candidates inherit this order.
    std::stable_partition(libraries.begin(), libraries.end(), [](const SteamLibrary& l) { return l.hasTf2; });
    return libraries;
}

// The manifest names the folder under steamapps/common; anything that could step
// out of that folder falls back to the default name.
std::string install_folder_name(const fs::path& library) {
    auto tree = read_vdf_file(library / "steamapps/appmanifest_440.acf");
    if (!tree) return kDefaultInstallDir;
    auto dir = string_at(*tree, {"AppState", "installdir"});
    // The explicit length 3 keeps the NUL in the search set, which a plain literal would lose.
    // ".." contains no separator, so it needs its own test.
    if (!dir || dir->empty() || *dir == ".." || dir->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return kDefaultInstallDir;
    return *dir;
}

std::vector<fs::path> find_candidates(const std::vector<SteamLibrary>& libraries) {
    std::vector<fs::path> candidates;
    // hasTf2 affects only the order here. Old-layout entries and an inserted root carry false
    // without their apps being known, so every library is checked on disk.
    for (const auto& lib : libraries) {
        fs::path game = lib.path / "steamapps" / "common" / install_folder_name(lib.path);
        if (!is_folder(game / "tf")) continue;
        if (contains_path(candidates, game, [](const fs::path& c) -> const fs::path& { return c; })) continue;
        candidates.push_back(std::move(game));
    }
    return candidates;
}

}  // namespace

std::optional<std::string> read_small_text(const fs::path& path, std::uint64_t max_bytes) {
    auto bytes = read_file(path, ReadLimits{max_bytes, true});
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::string path_compare_key(const fs::path& p) { return std::string(without_trailing_slashes(p.native())); }

// Compares text only: "/a/" equals "/a", while a link and its target differ.
bool same_path(const fs::path& a, const fs::path& b) { return path_compare_key(a) == path_compare_key(b); }

// Accepts two layouts. In the old one the entry's value is the path itself and says nothing about
// apps, so hasTf2 stays false. In the newer one the entry is an object with "path" and an "apps"
// object keyed by app id; the presence of "440" sets the flag, whatever its value.
std::optional<SteamLibrary> read_library_entry(const VdfValue& child) {
    if (const std::string* old_layout = child.string()) return SteamLibrary{fs::path(*old_layout), false};
    const VdfValue* path = vdf_get(child, "path");
    if (!path || !path->is_string()) return std::nullopt;
    const VdfValue* apps = vdf_get(child, "apps");
    bool has_tf2 = apps && apps->is_object() && vdf_get(*apps, "440") != nullptr;
    return SteamLibrary{fs::path(*path->string()), has_tf2};
}

SteamScan scan_steam(const EnvLookup& env) {
    SteamScan scan;
    scan.roots = find_roots(env);
    scan.libraries = find_libraries(scan.roots);
    scan.candidates = find_candidates(scan.libraries);
    return scan;
}

}  // namespace orvex
