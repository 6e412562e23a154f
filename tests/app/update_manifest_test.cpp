// The update manifest: which release it offers, and the manifests refused before
// anything is downloaded.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/update_manifest.hpp"
#include "minisign_signer.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;

// Feeds manifest texts to `read_update_manifest` and checks the release offered, the absence of
// one, or the error. `manifest` builds a well-formed document with a Windows entry and, unless
// `entry` is null, one for the platform running the test; the tests then alter or drop single
// fields. `read` fixes the running version at 0.1.1 and uses `version_differs` as the rule. Its
// result has three outcomes: an error for a bad manifest, an empty optional for no update, and a
// release.
json manifest(const std::string& version, json entry) {
    json m = {{"version", version}, {"notes", "Faster installs"}, {"pub_date", "2026-12-01T00:00:00Z"}};
    m["platforms"] = json::object();
    m["platforms"]["windows-x86_64"] = {{"url", "https://cdn.orvex.test/setup.exe"}, {"signature", "x"}};
    if (!entry.is_null()) m["platforms"][update_platform_key()] = std::move(entry);
    return m;
}

// The outer `expected` tells whether the manifest was acceptable, the inner `optional` whether it
// offers anything. Tests must check both before reaching the release.
std::expected<std::optional<UpdateRelease>, std::string> read(const std::string& text) {
    return read_update_manifest(text, *parse_semver("0.1.1"), version_differs);
}

TEST(UpdateManifestTest, OffersADifferentVersionForThisPlatform) {
    auto key = test::TestSigningKey::generate();
    const std::string signature = key.sign("artifact");
    json entry = {{"url", "https://cdn.orvex.test/releases/orvex-0.1.2"}, {"signature", test::to_base64(signature)},
                  {"size", 123}};
    // The entry also carries a `size`, which must not get in the way of reading it.
    auto found = read(manifest("0.1.2", entry).dump());
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.1.2");
    EXPECT_EQ((*found)->notes, "Faster installs");
    EXPECT_EQ((*found)->url, "https://cdn.orvex.test/releases/orvex-0.1.2");
    // The decoded signature names the key that made it, which shows that both the base64 layer and
    // the minisign text were read.
    EXPECT_EQ((*found)->signature.key_id, key.key_id);

    // 0.1.0 is older than the running 0.1.1 and is still offered, here without the two optional
    // fields.
    json no_notes = manifest("0.1.0", entry);
    no_notes.erase("notes");
    no_notes.erase("pub_date");
    found = read(no_notes.dump());
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->version, "0.1.0");
    EXPECT_FALSE((*found)->notes);
    // An explicit null counts as absent notes, whereas the number 5 in the next test is an error.
    no_notes["notes"] = nullptr;
    EXPECT_TRUE(read(no_notes.dump()).value());

    // The running version, or no entry for this platform: no update.
    EXPECT_EQ(read(manifest("0.1.1", entry).dump()).value(), std::nullopt);
    // Only the Windows entry is left here, so a new version alone is not enough for an offer.
    EXPECT_EQ(read(manifest("0.1.2", nullptr).dump()).value(), std::nullopt);
}

TEST(UpdateManifestTest, RefusesWhatCannotBeTrusted) {
    auto key = test::TestSigningKey::generate();
    const std::string signature = test::to_base64(key.sign("artifact"));
    // A null argument leaves the field out, while an empty string keeps it with an empty value.
    // The "unsigned" and "empty signature" cases use this difference and expect the same error.
    auto entry = [&](json url, json sig) {
        json e = json::object();
        if (!url.is_null()) e["url"] = url;
        if (!sig.is_null()) e["signature"] = sig;
        return e;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* error_part;
    };
    // Each of these documents is valid but for one field, so the expected message can only come
    // from that field.
    json bad_version = manifest("0.1.2", entry("https://a.test/x", signature));
    bad_version["version"] = "latest";
    json numeric_version = bad_version;
    numeric_version["version"] = 2;
    json no_platforms = manifest("0.1.2", nullptr);
    no_platforms.erase("platforms");
    json bad_notes = manifest("0.1.2", entry("https://a.test/x", signature));
    bad_notes["notes"] = 5;
    // The duplicate-key text is written by hand because a `json` object cannot hold the same key
    // twice. The oversized text is one byte over the limit and all spaces, which is not JSON
    // either; expecting "too large" shows that the size is checked before parsing. The deeply
    // nested one must end in an ordinary error instead of exhausting the stack.
    std::vector<Case> cases = {
        {"not JSON", "<html>", "invalid update manifest"},
        {"an array", "[]", "not a JSON object"},
        {"duplicate keys", R"({"version":"0.1.2","version":"0.1.3","platforms":{}})", "invalid update manifest"},
        {"bad version", bad_version.dump(), "is not a version"},
        {"numeric version", numeric_version.dump(), "\"version\" must be a string"},
        {"no platforms", no_platforms.dump(), "\"platforms\" must be an object"},
        {"bad notes", bad_notes.dump(), "\"notes\" must be a string"},
        {"http URL", manifest("0.1.2", entry("http://cdn.orvex.test/x", signature)).dump(), "must use https"},
        {"ftp URL", manifest("0.1.2", entry("ftp://cdn.orvex.test/x", signature)).dump(), "must use https"},
        {"no URL", manifest("0.1.2", entry(nullptr, signature)).dump(), "has no \"url\""},
        {"not a URL", manifest("0.1.2", entry("cdn.orvex.test/x", signature)).dump(), "is not a URL"},
        {"unsigned", manifest("0.1.2", entry("https://a.test/x", nullptr)).dump(), "is not signed"},
        {"empty signature", manifest("0.1.2", entry("https://a.test/x", "")).dump(), "is not signed"},
        {"signature not base64", manifest("0.1.2", entry("https://a.test/x", "%%%")).dump(), "not base64"},
        {"signature not minisign", manifest("0.1.2", entry("https://a.test/x", test::to_base64("hello"))).dump(),
         "four lines"},
        {"entry not an object", manifest("0.1.2", "https://a.test/x").dump(), "must be an object"},
        {"too large", std::string(kMaxUpdateManifestBytes + 1, ' '), "too large"},
        {"nested 100,000 deep", std::string(100'000, '[') + std::string(100'000, ']'), "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        auto r = read(c.text);
        ASSERT_FALSE(r) << c.name;
        // Matching part of the message ties each refusal to its own cause; a manifest refused for
        // another reason fails here.
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    }
}

}  // namespace
}  // namespace orvex
