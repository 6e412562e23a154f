// The redirect decisions, without a network.

#include <gtest/gtest.h>

#include "service/redirects.hpp"

namespace orvex {
namespace {

TEST(RedirectPolicyTest, DownloadChains) {
    struct Case {
        // Holds every URL requested so far, the first one included, so the redirects already
        // followed number one less than its size. With four URLs the next redirect is the fourth
        // and is allowed; with five it would be the fifth and is refused.
        std::vector<std::string> visited;
        const char* next;
        std::optional<std::string> refusal;
    };
    const std::string downgrade = "refusing to follow a redirect from https to http";
    const Case cases[] = {
        {{"https://a/1"}, "https://b/2", std::nullopt},
        {{"https://a/1", "https://a/2", "https://a/3", "https://a/4"}, "https://a/5", std::nullopt},
        {{"https://a/1", "https://a/2", "https://a/3", "https://a/4", "https://a/5"}, "https://a/6", "too many redirects"},
        {{"https://a/1"}, "http://a/2", downgrade},
        {{"http://a/1", "http://a/2"}, "http://a/3", std::nullopt},
        // Any earlier https URL counts, not only the last one.
        {{"http://a/1", "https://a/2"}, "http://a/3", downgrade},
        {{"HTTPS://A/1"}, "http://a/2", downgrade},
    };
    // The function returns the reason for a refusal, or nothing when the redirect may be followed.
    for (const auto& c : cases) EXPECT_EQ(download_redirect_policy(c.next, c.visited), c.refusal) << c.next;
}

TEST(RedirectPolicyTest, TheApiClientAlsoRefusesToLeaveHttps) {
    // One more redirect than for downloads: five visited URLs still allow a fifth redirect, and
    // six are too many. The limit is passed when the visited URLs outnumber max_redirects.
    RedirectPolicy api{.max_redirects = 5, .refuse_https_downgrade = true};
    // Host and port text stay the same here, so the change of scheme alone is enough for the
    // refusal.
    EXPECT_EQ(redirect_refusal(api, "http://a/x", {"https://a/exchange"}),
              "refusing to follow a redirect from https to http");
    EXPECT_EQ(redirect_refusal(api, "https://a/6", {"https://a/1", "https://a/2", "https://a/3", "https://a/4", "https://a/5"}),
              std::nullopt);
    EXPECT_EQ(redirect_refusal(api, "https://a/7",
                               {"https://a/1", "https://a/2", "https://a/3", "https://a/4", "https://a/5", "https://a/6"}),
              "too many redirects");
}

// Only http and https are followed; any other scheme is refused by its own name,
// whether or not the chain left https, and whatever the policy says of downgrades.
TEST(RedirectPolicyTest, OtherSchemesAreRefusedByName) {
    struct Case {
        std::vector<std::string> visited;
        const char* next;
        const char* refusal;
    };
    // The message names the scheme of the last URL visited, in lower case: after https and then
    // http, a redirect to ftp reads "from http". The downgrade check differs, since it looks at
    // the whole chain.
    const Case cases[] = {
        {{"https://a/1"}, "file:///etc/passwd", "refusing to follow a redirect from https to file"},
        {{"https://a/1"}, "FILE:///etc/passwd", "refusing to follow a redirect from https to file"},
        {{"http://a/1"}, "file:///etc/passwd", "refusing to follow a redirect from http to file"},
        {{"https://a/1", "http://a/2"}, "ftp://a/3", "refusing to follow a redirect from http to ftp"},
        {{"https://a/1"}, "gopher://a/2", "refusing to follow a redirect from https to gopher"},
    };
    for (bool downgrades : {true, false}) {
        const RedirectPolicy policy{.max_redirects = 5, .refuse_https_downgrade = downgrades};
        for (const auto& c : cases) EXPECT_EQ(redirect_refusal(policy, c.next, c.visited), c.refusal) << c.next;
    }
    // The hop limit still comes first.
    EXPECT_EQ(download_redirect_policy("file:///x", {"https://a/1", "https://a/2", "https://a/3", "https://a/4", "https://a/5"}),
              "too many redirects");

    HttpRequest current;
    current.url = "https://cdn.example/f";
    // One visited URL is well below the limit of four, so the scheme is what decides. The refusal
    // carries the target URL along with the reason.
    auto step = plan_redirect(current, 302, std::string("file:///etc/passwd"), {current.url},
                              RedirectPolicy{.max_redirects = 4, .refuse_https_downgrade = true});
    // The pointer refers into step, so step must outlive its use.
    auto* refused = std::get_if<RefuseRedirect>(&step);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->url, "file:///etc/passwd");
    EXPECT_EQ(refused->reason, "refusing to follow a redirect from https to file");
}

TEST(RedirectPolicyTest, NextRequests) {
    // The three headers stand for three fates on a redirect: content-type goes with the body,
    // cookie depends on the origin, and the origin header stays in every row.
    HttpRequest post;
    post.method = "POST";
    post.url = "https://site.example/api/a?x=1";
    post.body = "{}";
    post.set_header("content-type", "application/json");
    post.set_header("cookie", "c=1");
    post.set_header("origin", "orvex-desktop://auth");
    const RedirectPolicy policy{.max_redirects = 5, .refuse_https_downgrade = true};

    struct Case {
        std::uint16_t status;
        const char* location;
        const char* url;
        const char* method;
        bool body_kept;
        bool cookie_kept;
    };
    // 307 and 308 repeat the POST with its body, while 301, 302 and 303 turn it into a GET without
    // one. Relative locations are resolved against the current URL: "b#frag" replaces the last
    // segment of /api/a, drops the query and loses its fragment. The cookie survives only within
    // the same origin: an explicit :443 equals the https default, but port 8443 or another host is
    // a different origin.
    const Case cases[] = {
        {307, "/api/b", "https://site.example/api/b", "POST", true, true},
        {308, "b#frag", "https://site.example/api/b", "POST", true, true},
        {301, "https://site.example:443/c", "https://site.example:443/c", "GET", false, true},
        {302, "//SITE.example/d", "https://SITE.example/d", "GET", false, true},  // host case is no other origin
        {303, "https://site.example:8443/e", "https://site.example:8443/e", "GET", false, false},
        {307, "https://cdn.example/f", "https://cdn.example/f", "POST", true, false},
    };
    for (const auto& c : cases) {
        auto step = plan_redirect(post, c.status, std::string(c.location), {post.url}, policy);
        auto* follow = std::get_if<FollowRedirect>(&step);
        ASSERT_TRUE(follow) << c.location;
        EXPECT_EQ(follow->next.url, c.url);
        EXPECT_EQ(follow->next.method, c.method) << c.location;
        EXPECT_EQ(!follow->next.body.empty(), c.body_kept) << c.location;
        // A content type left on a request without a body would describe nothing, so the two must
        // disappear together.
        EXPECT_EQ(follow->next.header("content-type") != nullptr, c.body_kept) << c.location;
        EXPECT_EQ(follow->next.header("cookie") != nullptr, c.cookie_kept) << c.location;
        EXPECT_NE(follow->next.header("origin"), nullptr);
    }

    // A redirect needs both a location and a status that calls for following it. A 302 without a
    // location, and a 300 or 304 with one, are handed to the caller as they are.
    EXPECT_TRUE(std::holds_alternative<KeepResponse>(plan_redirect(post, 302, std::nullopt, {post.url}, policy)));
    EXPECT_TRUE(std::holds_alternative<KeepResponse>(plan_redirect(post, 300, std::string("/x"), {post.url}, policy)));
    EXPECT_TRUE(std::holds_alternative<KeepResponse>(plan_redirect(post, 304, std::string("/x"), {post.url}, policy)));
    // The host is unchanged and the first hop is within the limit, so this is the downgrade
    // refusal, made before any new request is planned.
    auto refused = plan_redirect(post, 302, std::string("http://site.example/x"), {post.url}, policy);
    ASSERT_TRUE(std::holds_alternative<RefuseRedirect>(refused));
    EXPECT_EQ(std::get<RefuseRedirect>(refused).url, "http://site.example/x");
}

}  // namespace
}  // namespace orvex
