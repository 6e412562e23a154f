#pragma once
// Generated fixtures for the custom-folder tests: VPK directory bytes, a fake TF2
// tree behind a test core, and a child process without root's privileges.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace orvex::test {

// One VPK tree: extensions, each with paths, each with names (and their preload sizes).
struct VpkName {
    std::string name;
    std::uint16_t preload = 0;
};
struct VpkFolder {
    std::string path;
    std::vector<VpkName> names;
};
struct VpkExtension {
    std::string ext;
    std::vector<VpkFolder> folders;
};

// The tree's bytes with every terminator, ending with the empty extension.
std::string vpk_tree(const std::vector<VpkExtension>& extensions);
// A directory file: the signature, `version`, the tree size (the tree's length unless
// given), the four further sizes of version 2 (any other version: none), the tree.
std::string vpk_file(std::uint32_t version, std::string_view tree, std::optional<std::uint32_t> declared_size = {});
// A version-2 directory listing these paths ("materials/x.vmt"; no folder: the root).
std::string vpk_with_paths(const std::vector<std::string>& paths, std::uint32_t version = 2);

// A TF2 installation under a test core's home, configured as its tf2Path.
class Tf2Fixture {
public:
    explicit Tf2Fixture(TestCoreOptions options = {});
    TestCore core;
    std::filesystem::path game;
    std::filesystem::path tf;
    std::filesystem::path custom;
    std::filesystem::path disabled;
};

// Every path below `root` (relative, "/"-joined, sorted), folders marked with a trailing "/".
std::vector<std::string> tree_snapshot(const std::filesystem::path& root);

// Runs `body` in a child process as an unprivileged user (when this one is root) and
// returns what it wrote; the tests use it for folders that cannot be opened.
std::string run_unprivileged(const std::function<std::string()>& body);

}  // namespace orvex::test
