/*
 * Builds content packs and the surroundings an install needs, all from one PackSpec. Sizes, totals
 * and digests are computed from the file contents, so the catalogue, the manifest, the URLs and
 * the installed marker agree with each other. ContentCore starts the fake service first, points a
 * core at it and lays out a TF2 tree; a test then registers replies with the serve calls before
 * the core asks for them, and reads the outcome back from the recorded events, the log and the
 * pack folders.
 */
#include "content_fixture.hpp"

#include <thread>

#include <openssl/evp.h>

namespace orvex::test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// EVP_Digest sets len to 32 for SHA-256, which gives 64 lower-case digits, the high half of each
// byte first: 0x3F becomes "3f".
std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto give_up = std::chrono::steady_clock::now() + timeout;
    // The deadline is looked at only after a failed check, so a condition that already holds gives
    // true even with a zero timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

PackSpec sample_pack(std::string key) {
    PackSpec pack;
    pack.key = std::move(key);
    // The files cover a space and brackets in a name, mixed case, non-text bytes and an empty
    // file; together they hold 75,038 bytes.
    pack.files = {
        {"readme.txt", "maps for the servers\n"},
        {"maps/pl_orvex.bsp", std::string(70'000, 'b') + "end"},
        {"maps/cp_orvex (final).bsp", "control points"},
        {"materials/Walls/brick_01.vtf", std::string(5'000, '\x01')},
        {"sound/empty.wav", ""},
    };
    return pack;
}

std::string file_path(const PackSpec& pack, const PackFile& file) {
    // The digest takes the place of the name, so spaces in a file's path stay out of the URL, and
    // equal contents share one path within a pack.
    return "/packs/" + pack.key + "/" + sha256_hex(file.content);
}

std::string file_url(const PackSpec& pack, const PackFile& file) {
    return "https://" + pack.host + file_path(pack, file) + "?v=" + pack.version;
}

json manifest_json(const PackSpec& pack) {
    json m = catalogue_entry_json(pack);
    json files = json::array();
    for (const PackFile& f : pack.files) {
        json entry = json::object();
        entry["path"] = f.path;
        entry["size"] = f.content.size();
        entry["sha256"] = sha256_hex(f.content);
        entry["url"] = file_url(pack, f);
        files.push_back(std::move(entry));
    }
    m["files"] = std::move(files);
    return m;
}

json catalogue_entry_json(const PackSpec& pack) {
    std::uint64_t total = 0;
    for (const PackFile& f : pack.files) total += f.content.size();
    json j = json::object();
    j["key"] = pack.key;
    j["name"] = pack.name;
    j["description"] = pack.description;
    j["version"] = pack.version;
    j["treeHash"] = pack.treeHash;
    j["totalSize"] = total;
    j["fileCount"] = pack.files.size();
    j["publishedAt"] = pack.publishedAt;
    return j;
}

json catalogue_json(const std::vector<PackSpec>& packs) {
    json list = json::array();
    for (const PackSpec& p : packs) list.push_back(catalogue_entry_json(p));
    json j = json::object();
    j["packs"] = std::move(list);
    return j;
}

LocalPack marker_of(const PackSpec& pack, std::uint64_t installed_at) {
    // Positional initialisation: the order must match LocalPack's fields. The file list starts
    // empty and is filled below.
    LocalPack local{pack.key, pack.name, pack.version, pack.treeHash, installed_at, {}};
    for (const PackFile& f : pack.files) local.files.push_back({f.path, f.content.size(), sha256_hex(f.content)});
    return local;
}

void write_pack(const fs::path& folder, const PackSpec& pack, bool with_marker) {
    // Made explicitly, so a pack without files or marker still leaves a folder.
    fs::create_directories(folder);
    for (const PackFile& f : pack.files) write_file(folder / f.path, f.content);
    if (with_marker) write_file(folder / ".orvex-pack.json", marker_text(marker_of(pack)));
}

ContentCore::ContentCore(TestCoreOptions options)
    : core([&] {
          // Runs while core is being built and needs service's origin, so service must be declared
          // ahead of core. A site_url given by the test wins.
          if (!options.site_url) options.site_url = service.origin();
          return std::move(options);
      }()),
      game(core.home() / "games/Team Fortress 2"),
      tf(game / "tf"),
      custom(tf / "custom") {
    write_file(tf / "gameinfo.txt", "\"GameInfo\"\n{\n\tgame\t\"Team Fortress 2\"\n}\n");
    fs::create_directories(custom);
    // Set directly in memory, not through the update_settings command.
    core.app().state->settings.write()->tf2Path = game.string();
}

void ContentCore::serve_catalogue(const std::vector<PackSpec>& packs) {
    // The body is rendered now; later changes to the specs need another call.
    service.on("GET", "/api/content/packs", FakeReply::json(200, catalogue_json(packs).dump()));
}

void ContentCore::serve_manifest(const PackSpec& pack) {
    service.on("GET", "/api/content/packs/" + pack.key + "/manifest", FakeReply::json(200, manifest_json(pack).dump()));
}

fs::path ContentCore::enabled_dir(std::string_view key) const { return custom / ("orvex-" + std::string(key)); }
fs::path ContentCore::disabled_dir(std::string_view key) const {
    return tf / "custom_disabled" / ("orvex-" + std::string(key));
}
// Staging uses the bare key, without the "orvex-" prefix: "maps" and "maps.old".
fs::path ContentCore::staging_dir(std::string_view key) const { return tf / "orvex_staging/packs" / std::string(key); }
fs::path ContentCore::old_dir(std::string_view key) const {
    return tf / "orvex_staging/packs" / (std::string(key) + ".old");
}

std::vector<json> ContentCore::progress() const {
    std::vector<json> out;
    // progress() is const but events() is not, hence the cast; the events are only read.
    for (const auto& e : const_cast<TestCore&>(core).events().events())
        if (e.name == "content://progress") out.push_back(e.payload);
    return out;
}

std::vector<std::string> ContentCore::phases() const {
    std::vector<std::string> out;
    for (const json& p : progress()) out.push_back(p["phase"].get<std::string>());
    return out;
}

std::vector<std::string> ContentCore::log_lines_with(std::string_view text) const {
    std::vector<std::string> out;
    for (const std::string& line : core.log_lines())
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace orvex::test
