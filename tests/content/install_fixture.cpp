/*
 * Sets up a content core wired to a local HTTPS CDN, and builds the packs and folder listings that
 * install tests compare. A test publishes a pack, calls install, then checks the folder listing
 * against the pack's own files or asks the CDN which files were requested. The remaining helpers
 * derive a changed or larger pack from an existing one.
 */
#include "install_fixture.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace orvex::test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

TestCoreOptions with_cdn(const HttpsCdn& cdn, TestCoreOptions options) {
    options.transport = TransportOverrides{cdn.ca_file(), cdn.connect_to()};
    return options;
}

}  // namespace

// The argument for ContentCore reads cdn, so CdnHolder has to stay the first base.
InstallCore::InstallCore(TestCoreOptions options) : CdnHolder(), ContentCore(with_cdn(cdn, std::move(options))) {}

// Works on a copy and returns it with the host filled in, so pass the returned pack to
// requests_for.
PackSpec InstallCore::publish(PackSpec pack) {
    pack.host = "cdn.orvex.test";
    for (const PackFile& f : pack.files) cdn.put(file_path(pack, f), f.content);
    serve_manifest(pack);
    serve_catalogue({pack});
    return pack;
}

Reply InstallCore::install(std::string_view key, std::optional<std::string> mode) {
    json args = json::object();
    args["key"] = std::string(key);
    if (mode) args["mode"] = *mode;
    return core.call("install_content_pack", std::move(args));
}

json InstallCore::body(const Reply& reply) { return json::parse(reply.payload); }

std::vector<CdnRequest> InstallCore::requests_for(const PackSpec& pack, const PackFile& file) const {
    return cdn.requests_to(file_path(pack, file));
}

void InstallCore::set_concurrency(std::uint8_t value) { core.app().state->settings.write()->concurrency = value; }

std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With the error_code overloads, a missing folder gives an empty map instead of throwing.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), folder).generic_string();
        if (rel == ".orvex-pack.json") continue;
        // Checked first because is_regular_file follows links and would accept a link to a file.
        if (it->is_symlink()) {
            out[rel] = "<link>";
        } else if (it->is_regular_file()) {
            out[rel] = read_text(it->path());
        } else if (!it->is_directory()) {
            out[rel] = "<other>";
        }
    }
    return out;
}

std::map<std::string, std::string> pack_files(const PackSpec& pack) {
    std::map<std::string, std::string> out;
    for (const PackFile& f : pack.files) out[f.path] = f.content;
    return out;
}

PackSpec next_version(const PackSpec& pack) {
    PackSpec next = pack;
    next.version = "2.0.0";
    next.treeHash = "tree-2";
    // Edits match by path: a pack lacking these names only gains the new map.
    for (PackFile& f : next.files)
        if (f.path == "maps/cp_orvex (final).bsp") f.content = "control points, second edition";
    std::erase_if(next.files, [](const PackFile& f) { return f.path == "readme.txt"; });
    next.files.push_back({"maps/koth_new.bsp", std::string(40'000, 'k')});
    return next;
}

PackSpec larger_pack(std::string key) {
    PackSpec pack = sample_pack(std::move(key));
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Adding i / 4096 makes neighbouring 4 KiB blocks differ: byte 0 is 0, byte 4096 is 1.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    pack.files.push_back({"maps/big_orvex.bsp", std::move(big)});
    for (int i = 0; i < 12; ++i)
        pack.files.push_back({"materials/set/tex_" + std::to_string(i) + ".vtf", std::string(1000 + i * 300, char('a' + i))});
    return pack;
}

// Uses lstat, so a link reports its own inode. Failure gives 0, so two missing paths compare
// equal.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

}  // namespace orvex::test
