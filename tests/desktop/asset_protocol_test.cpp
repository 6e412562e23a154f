// The embedded asset set: packing, the perfect-hash lookup, and serving requests.

#include <gtest/gtest.h>

#include "desktop/asset_protocol.hpp"
#include "desktop/gen/asset_pack.hpp"
#include "desktop/run.hpp"

namespace orvex {
namespace {

using assetgen::SourceFile;

// Holds one script of each kind: classic with a source, module with a source, and inline. The hash
// tests repeat the inline text literally, so both places must change together.
const std::string kIndex =
    "<!doctype html><html><head><script src=\"/theme-init.js\"></script>"
    "<script type=\"module\" crossorigin src=\"/assets/main-abc.js\"></script></head><body>"
    "<script>console.log('inline')</script></body></html>";

// The keys cover exact matches, the .html and index.html fallbacks, and several content types.
// There is no /packs/brand.webp, which the serving test relies on for a missing file.
std::vector<SourceFile> sample_files() {
    return {
        {"/index.html", kIndex},
        {"/theme-init.js", "document.documentElement.dataset.theme = 'dark'"},
        {"/assets/main-abc.js", "import('./event-x.js')"},
        {"/assets/event-x.js", "export const listen = 1"},
        {"/assets/site.css", "body{}"},
        {"/icon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest"},
        {"/packs/core.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)},
        {"/assets/font.woff2", "wOF2 font bytes"},
        {"/THIRD_PARTY_NOTICES.txt", "notices"},
        {"/about.html", "<p>about</p>"},
        {"/docs/index.html", "<p>docs</p>"},
    };
}

class Assets : public ::testing::Test {
protected:
    // Must stay declared before table, which is initialised from it. Members are built in
    // declaration order and destroyed in reverse, so the owner also outlives the reference.
    assetgen::OwnedAssetTable owned{assetgen::pack_assets(sample_files(), 5)};
    const AssetTable& table = owned.table();
    ContentSecurityPolicy policy = default_content_security_policy();
};

// Comparing the stored key matters because a hash leads to some slot even for a key that was never
// packed. Reading the bytes back also proves that packing loses nothing.
TEST_F(Assets, EveryKeyHasASlotOfItsOwnAndRoundTrips) {
    for (const auto& f : sample_files()) {
        const AssetRecord* record = find_asset(table, f.key);
        ASSERT_NE(record, nullptr) << f.key;
        EXPECT_EQ(record->key, f.key);
        EXPECT_EQ(get_asset(table, f.key), f.bytes) << f.key;
    }
    // Lookup is exact: no case folding, no query stripping and no default document. Those
    // fallbacks belong to serve_asset.
    for (const char* absent : {"/", "", "/INDEX.HTML", "/index.htm", "/assets/main-abc.js?x"})
        EXPECT_EQ(find_asset(table, absent), nullptr) << absent;

    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back("/assets/file-" + std::to_string(i) + ".js");
    // The mask reaches every slot from 0 to count - 1 only if count is a power of two, so 300 keys
    // need at least 512 slots. A collision would make the set smaller than the key list.
    auto [seed, count] = assetgen::find_perfect_hash(many);
    std::set<std::uint64_t> slots;
    for (const auto& k : many) slots.insert(asset_key_hash(k, seed) & (count - 1));
    EXPECT_EQ(slots.size(), many.size());
}

// A script file is hashed even when the document does not name it, as with event-x.js, which is
// only imported by another script.
TEST_F(Assets, ScriptHashesCoverEveryScriptFileAndTheDocumentsInlineScripts) {
    // The document's scripts first (module, then classic), then the other script files.
    std::vector<std::string> expected = {
        assetgen::csp_hash("import('./event-x.js')"),
        assetgen::csp_hash("document.documentElement.dataset.theme = 'dark'"),
        assetgen::csp_hash("export const listen = 1"),
    };
    EXPECT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()), expected);
    // Inline hashes are added per document and come last, so index.html has four while about.html,
    // with no inline script, keeps the three shared ones.
    expected.push_back(assetgen::csp_hash("console.log('inline')"));
    EXPECT_EQ(script_hashes_for(table, "/index.html"), expected);
    EXPECT_EQ(script_hashes_for(table, "/about.html").size(), 3u);
    // The known digest of "abc".
    EXPECT_EQ(assetgen::csp_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // A script with a source is left out, and tag names match in any case, so only the body of the
    // second element is returned.
    EXPECT_EQ(assetgen::inline_scripts("<script src=a.js></script><SCRIPT type=module>x</SCRIPT>"), std::vector<std::string>{"x"});
}

// The path loses its query and fragment and is percent-decoded before lookup. A path that matches
// nothing gets the main document and not an error, which is why a missing .webp is expected as
// text/html.
TEST_F(Assets, ServingFollowsTheFallbacksAndSetsTypes) {
    struct Case {
        const char* path;
        const char* key;
        const char* type;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/assets/main-abc.js?v=2#top", "/assets/main-abc.js", "text/javascript"},
        {"/theme-init.js", "/theme-init.js", "text/javascript"},
        {"/assets/site.css", "/assets/site.css", "text/css"},
        {"/assets/site%2Ecss", "/assets/site.css", "text/css"},
        {"/icon.png", "/icon.png", "image/png"},
        {"/packs/core.webp", "/packs/core.webp", "image/webp"},
        {"/assets/font.woff2", "/assets/font.woff2", "application/font-woff"},
        {"/THIRD_PARTY_NOTICES.txt", "/THIRD_PARTY_NOTICES.txt", "text/plain"},
        {"/about", "/about.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/packs/brand.webp", "/index.html", "text/html"},
        {"/THIRD_PARTY_NOTICES_NATIVE.txt", "/index.html", "text/html"},
        {"/INDEX.HTML", "/index.html", "text/html"},
        {"/Assets/main-abc.js", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset(table, policy, c.path);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
        // The policy depends on the asset actually served, not on the requested path, so a missing
        // image that falls back to the document carries one too.
        EXPECT_EQ(served->policy.has_value(), std::string(c.key).ends_with(".html")) << c.path;
    }
}

TEST_F(Assets, TheDocumentCarriesThePolicyWithItsScriptHashes) {
    auto served = serve_asset(table, policy, "/");
    ASSERT_TRUE(served && served->policy);
    const std::string& p = *served->policy;
    // Cuts out the one directive, up to its semicolon or the end of the text, so that the
    // comparison covers its full source list and an extra source would fail.
    std::string script_src = p.substr(p.find("script-src "));
    script_src = script_src.substr(0, script_src.find(';'));
    std::string expected = "script-src 'self'";
    for (const auto& h : script_hashes_for(table, "/index.html")) expected += " " + h;
    EXPECT_EQ(script_src, expected);
    // Fetching the notices texts from our own origin is allowed, and nothing else.
    EXPECT_NE(p.find("connect-src 'self';"), std::string::npos);
    // With 'none' no page may embed the document in a frame.
    EXPECT_NE(p.find("frame-ancestors 'none'"), std::string::npos);
}

TEST_F(Assets, AStreamThatDoesNotDecompressFallsBackToTheDocument) {
    auto pack = assetgen::pack_assets(sample_files(), 5);
    // The damage has to be done before the table takes over the pack. Only the compressed bytes
    // change, so the key is still found and the failure comes from decompression.
    for (auto& slot : pack.slots)
        if (slot.key == "/assets/site.css") slot.compressed = "not brotli";
    assetgen::OwnedAssetTable broken(std::move(pack));
    EXPECT_FALSE(get_asset(broken.table(), "/assets/site.css"));
    auto served = serve_asset(broken.table(), policy, "/assets/site.css");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
}

TEST(ContentPolicy, DirectivesAndScriptSources) {
    auto policy = default_content_security_policy();
    // Copying into a map allows lookup by name and merges repeated names, so the size below counts
    // distinct directives.
    std::map<std::string, std::string> by_name(policy.directives.begin(), policy.directives.end());
    EXPECT_EQ(by_name.size(), 10u);
    // Checking only the length notices most edits to this long value without repeating it here.
    EXPECT_EQ(by_name["img-src"].size(), 126u);
    EXPECT_EQ(by_name["style-src"], "'self' 'unsafe-inline'");
    ContentSecurityPolicy bare{{{"script-src", "'unsafe-eval'"}}};
    // 'self' is put first although the directive does not list it, then come the directive's own
    // sources, then the hashes.
    EXPECT_EQ(bare.render({"'sha256-x'"}), "script-src 'self' 'unsafe-eval' 'sha256-x'");
    // The key is percent-decoded and loses its trailing slash, so "/a%20b/" becomes "/a b".
    EXPECT_EQ(asset_key_for_path("/a%20b/"), "/a b");
    // Escapes that are not two hexadecimal digits stay as they are: "zz" is not hexadecimal and
    // "%4" is one digit short.
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

TEST(EmbeddedInterface, TheDocumentIsServedWithItsSixScriptHashes) {
    const AssetTable& table = web_assets();
    // The interface is recognised by this script file; a build that embeds only the test page has
    // nothing to check here.
    if (!find_asset(table, "/theme-init.js")) GTEST_SKIP() << "built with the test page, not the interface";
    auto served = serve_asset(table, default_content_security_policy(), "/");
    ASSERT_TRUE(served && served->policy);
    EXPECT_EQ(served->content_type, "text/html");
    EXPECT_TRUE(find_asset(table, "/early-detect.js"));
    EXPECT_EQ(table.script_hashes.size(), 6u);
    std::size_t hashes = 0;
    // Stepping one past each match stops find from returning the same position again; the loop
    // ends when nothing is left.
    for (std::size_t at = 0; (at = served->policy->find("'sha256-", at)) != std::string::npos; ++at) ++hashes;
    // The same six as in the table, so the document adds no inline script of its own; one would
    // make this seven.
    EXPECT_EQ(hashes, 6u);
    auto notices = serve_asset(table, default_content_security_policy(), "/THIRD_PARTY_NOTICES.txt");
    ASSERT_TRUE(notices);
    // The type shows that the real file was served, since the fallback document would be
    // text/html.
    EXPECT_EQ(notices->content_type, "text/plain");
}

}  // namespace
}  // namespace orvex
