/*
 * Runs fetch_manifest against the fake service held by ContentCore and checks the request it
 * sends, the size limit on the body and the error each failure turns into. A test registers a
 * reply for the manifest path, fetches the pack "maps", and flattens the result to "ok" or "CODE:
 * message" for comparison. Each test builds its own ContentCore, so replies and recorded requests
 * do not carry over.
 */
#include <gtest/gtest.h>

#include "content/manifest_fetch.hpp"
#include "content_fixture.hpp"

namespace orvex {
namespace {

using json = nlohmann::ordered_json;
using test::ContentCore;
using test::FakeReply;

const std::string kPath = "/api/content/packs/maps/manifest";

// A manifest padded with spaces to exactly `size` bytes.
std::string manifest_of_size(std::size_t size) {
    std::string body = test::manifest_json(test::sample_pack()).dump();
    // JSON allows trailing spaces, so the padded text still parses. The size must not be below the
    // unpadded length, or the unsigned subtraction wraps to a huge count.
    body.append(size - body.size(), ' ');
    return body;
}

TEST(ManifestFetchTest, FetchesFromTheServiceWithARequestId) {
    ContentCore c;
    c.serve_manifest(test::sample_pack());
    auto m = fetch_manifest(c.core.app(), "maps");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->files.size(), 5u);
    auto seen = c.service.requests_to(kPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // Only the prefix is checked. A missing header becomes an empty string and fails the
    // expectation like a wrong one.
    EXPECT_TRUE(seen[0].header("x-request-id").value_or("").starts_with("desktop-"));
}

TEST(ManifestFetchTest, BodyCapHoldsWithAndWithoutALength) {
    ContentCore c;
    // 48 MiB, as 48 * 1,048,576; the expected message spells out the same number.
    const std::size_t cap = 50'331'648;
    const std::string too_large = "INVALID: invalid input: response is larger than 50331648 bytes";
    auto outcome = [&](FakeReply reply) {
        c.service.on("GET", kPath, std::move(reply));
        auto m = fetch_manifest(c.core.app(), "maps");
        return m ? std::string("ok") : m.error().code() + ": " + m.error().message();
    };
    EXPECT_EQ(outcome(FakeReply::json(200, manifest_of_size(cap))), "ok");
    EXPECT_EQ(outcome(FakeReply::json(200, manifest_of_size(cap + 1))), too_large);

    // No length: the body arrives in pieces and is cut off as the cap is passed.
    FakeReply chunked = FakeReply::json(200, "");
    std::string body = manifest_of_size(cap + 1);
    // Pieces of 4 MiB: a body at the cap makes exactly 12, and one byte more adds a 13th piece
    // holding a single byte.
    for (std::size_t at = 0; at < body.size(); at += 4 << 20) chunked.chunks.push_back(body.substr(at, 4 << 20));
    EXPECT_EQ(outcome(chunked), too_large);
    // The lambda took a copy of the reply, so the old pieces are still here and would come before
    // the new ones.
    chunked.chunks.clear();
    body = manifest_of_size(cap);
    for (std::size_t at = 0; at < body.size(); at += 4 << 20) chunked.chunks.push_back(body.substr(at, 4 << 20));
    EXPECT_EQ(outcome(chunked), "ok");

    // A length past the cap is refused before the body is read.
    FakeReply declared = FakeReply::json(200, "{}");
    // The reply carries a body of just two bytes, so the refusal has to rest on the length it
    // announces.
    declared.missing_bytes = cap;
    EXPECT_EQ(outcome(declared), too_large);
}

TEST(ManifestFetchTest, ErrorsOfTheServiceAndOfTheDocument) {
    ContentCore c;
    auto outcome = [&](FakeReply reply) {
        c.service.on("GET", kPath, std::move(reply));
        auto m = fetch_manifest(c.core.app(), "maps");
        return m ? std::string("ok") : m.error().code() + ": " + m.error().message();
    };
    EXPECT_EQ(outcome(FakeReply::json(404, R"({"code":"PACK_NOT_FOUND","message":"no such pack"})")),
              "PACK_NOT_FOUND: no such pack");
    // An error body past the cap for error bodies is not read: the status speaks alone.
    std::string huge = R"({"code":"X","message":")" + std::string(1 << 20, 'x') + "\"}";
    // The filler alone is 1,048,576 bytes. Had the body been used, the code would be X instead of
    // one built from the status.
    EXPECT_EQ(outcome(FakeReply::json(500, huge)), "HTTP_500: Internal Server Error");
    // The first 19 characters are exactly the fixed prefix; the parser's detail after it is left
    // open.
    EXPECT_EQ(outcome(FakeReply::json(200, "{not json")).substr(0, 19), "JSON: invalid JSON:");
    // A well-formed manifest for another pack, served at the address of "maps": the key is
    // compared with the one asked for.
    json other = test::manifest_json(test::sample_pack("hud"));
    EXPECT_EQ(outcome(FakeReply::json(200, other.dump())), "INVALID: invalid input: manifest key mismatch");
}

TEST(ManifestFetchTest, UnreachableServiceIsANetworkError) {
    ContentCore c;
    const std::string closed = "http://127.0.0.1:9";
    // Set before the fetch, so the request goes to a local port where no listener is expected
    // instead of to the fake service.
    c.core.app().state->settings.write()->siteUrl = closed;
    auto m = fetch_manifest(c.core.app(), "maps");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().code(), "NETWORK");
}

}  // namespace
}  // namespace orvex
