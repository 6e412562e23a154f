#pragma once
// What the content tests share: generated packs (files, manifest, catalogue
// entry, marker), a TF2 tree in a temp HOME, and a core pointed at the fake service.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/local_pack.hpp"
#include "fixtures/fake_service/fake_service.hpp"
#include "support/test_support.hpp"

namespace orvex::test {

std::string sha256_hex(std::string_view data);

// Polls `done` until it holds; false after `timeout` (a safety net, not a measurement).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

struct PackFile {
    std::string path;
    std::string content;
};

struct PackSpec {
    std::string key = "maps";
    std::string name = "Orvex Maps";
    std::string description = "Every map the servers run";
    std::string version = "1.0.0";
    std::string treeHash = "tree-1";
    std::string publishedAt = "2024-05-01T12:00:00Z";
    std::vector<PackFile> files;
    // Where the manifest's file URLs point.
    std::string host = "cdn.orvex.example";
};

// A small pack with files in the root and in nested folders.
PackSpec sample_pack(std::string key = "maps");

// File URLs on a CDN host that passes the URL rule: https://HOST + file_path.
std::string file_url(const PackSpec& pack, const PackFile& file);
// The URL's path: "/packs/KEY/" and the file's digest.
std::string file_path(const PackSpec& pack, const PackFile& file);
nlohmann::ordered_json manifest_json(const PackSpec& pack);
nlohmann::ordered_json catalogue_entry_json(const PackSpec& pack);
nlohmann::ordered_json catalogue_json(const std::vector<PackSpec>& packs);
LocalPack marker_of(const PackSpec& pack, std::uint64_t installed_at = 1'700'000'000);

// The pack's files under `folder`, and its marker unless asked not to.
void write_pack(const std::filesystem::path& folder, const PackSpec& pack, bool with_marker = true);

// A core whose settings name the fake service and a TF2 tree in its HOME.
struct ContentCore {
    explicit ContentCore(TestCoreOptions options = {});

    void serve_catalogue(const std::vector<PackSpec>& packs);
    void serve_manifest(const PackSpec& pack);
    std::filesystem::path enabled_dir(std::string_view key) const;
    std::filesystem::path disabled_dir(std::string_view key) const;
    std::filesystem::path staging_dir(std::string_view key) const;
    std::filesystem::path old_dir(std::string_view key) const;
    // The "content://progress" payloads so far.
    std::vector<nlohmann::ordered_json> progress() const;
    std::vector<std::string> phases() const;
    // Log lines that contain `text`.
    std::vector<std::string> log_lines_with(std::string_view text) const;

    FakeService service;  // first, so it outlives the core's pooled connections
    TestCore core;
    std::filesystem::path game;
    std::filesystem::path tf;
    std::filesystem::path custom;
};

}  // namespace orvex::test
