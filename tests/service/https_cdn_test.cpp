// The download client's test seam (an extra CA, connect-to entries) against the
// loopback HTTPS file server, and the server's scripted faults as a client sees them.

#include <gtest/gtest.h>

#include <thread>

#include "fixtures/https_cdn/https_cdn.hpp"
#include "service/http_client.hpp"
#include "service/service_clients.hpp"
#include "service/transport_overrides.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::CdnReply;
using test::HttpsCdn;

// Copies the server's CA file path and its connect-to entries into the client's overrides, so that
// a client trusts this one server's certificate and reaches the test host names on the loopback
// address. Each HttpsCdn has its own values, so a client belongs to the server it was built for.
TransportOverrides seam(const HttpsCdn& cdn) {
    TransportOverrides t;
    t.extra_ca_file = cdn.ca_file();
    t.connect_to = cdn.connect_to();
    return t;
}

// Throws on a failed build because gtest's ASSERT macros work only in functions that return void;
// gtest reports the exception as a failure of the calling test, with the build's own message.
std::shared_ptr<const HttpClient> download_client(const HttpsCdn& cdn) {
    auto client = build_download_client(seam(cdn));
    if (!client) throw std::runtime_error(client.error().message());
    return *client;
}

// A client that follows every redirect, to see where the server's redirects lead.
std::shared_ptr<const HttpClient> permissive_client(const HttpsCdn& cdn) {
    // The downgrade refusal must be off, or the table's redirect to plain http would end in a
    // refusal instead of the file. Ten redirects leave room for the longest chain used here, which
    // has four.
    HttpClientConfig c = with_user_agent({});
    c.redirects = RedirectPolicy{.max_redirects = 10, .refuse_https_downgrade = false};
    c.transport = seam(cdn);
    return *HttpClient::build(std::move(c));
}

// Leaves the method at the request type's default; the slow-body test below checks that the server
// sees GET.
HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
}

// The contents are the same on every run. Since 7 and 26 share no factor, the pattern (a, h, o, v,
// c, ...) runs through all 26 letters before it repeats, so a range that starts a few bytes off
// yields different text and fails the comparison.
std::string bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

TEST(HttpsCdnSeamTest, DownloadClientReachesDomainHostsOnTheDefaultPortAndReusesItsConnection) {
    HttpsCdn cdn;
    const std::string file = bytes(200'000);
    cdn.put("/packs/demo/a.bin", file);
    auto client = download_client(cdn);

    // The first host appears twice in a row to give the second request a connection to reuse; the
    // mirror then shows that another host name reaches the same server and file.
    for (const char* host : {"cdn.orvex.test", "cdn.orvex.test", "mirror.orvex.test"}) {
        auto response = client->send(get(HttpsCdn::url(host, "/packs/demo/a.bin")));
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a result that holds a response.
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->status(), 200);
        EXPECT_EQ(response->url(), HttpsCdn::url(host, "/packs/demo/a.bin"));
        auto body = response->read_all(1 << 20);
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, file);
    }
    auto seen = cdn.requests_to("/packs/demo/a.bin");
    // Must be an ASSERT: the checks below index up to seen[2], which would be out of range if a
    // request were absent.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].host, "cdn.orvex.test");  // the URL's host, no port: the default one
    EXPECT_EQ(seen[2].host, "mirror.orvex.test");
    EXPECT_TRUE(seen[0].tls);
    EXPECT_EQ(seen[0].header("user-agent"), "OrvexDesktop/0.1.1");
    EXPECT_EQ(seen[0].connection, seen[1].connection) << "the second request reuses the first one's connection";
    EXPECT_EQ(seen[0].body_bytes_sent, file.size());
}

TEST(HttpsCdnSeamTest, TrustNeedsTheTestAuthority) {
    HttpsCdn cdn;
    HttpsCdn other;  // an authority of its own
    cdn.put("/a", "x");

    struct Case {
        const char* name;
        std::optional<std::filesystem::path> ca;
    };
    for (const Case& c : {Case{"no extra CA", std::nullopt}, Case{"another server's CA", other.ca_file()}}) {
        SCOPED_TRACE(c.name);
        TransportOverrides t;
        t.extra_ca_file = c.ca;
        // Both cases still connect to the running server, so the failure comes from checking its
        // certificate and not from an unreachable host.
        t.connect_to = cdn.connect_to();
        auto client = build_download_client(t);
        // The build succeeds even with the other server's CA, because that file is a valid
        // certificate. That it does not vouch for this server shows only in the handshake, when
        // the request is sent.
        ASSERT_TRUE(client);
        auto response = (*client)->send(get(HttpsCdn::url("cdn.orvex.test", "/a")));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().code(), "NETWORK");
        EXPECT_NE(response.error().message().find("certificate"), std::string::npos) << response.error().message();
        // The code NETWORK also covers failures to build a client, as the next test shows, so the
        // typed detail is needed to tell a TLS failure from the rest.
        const auto* http = response.error().as<err::Http>();
        ASSERT_TRUE(http);
        EXPECT_EQ(http->kind, HttpFailure::Tls);
        EXPECT_EQ(http->curl_code, 60) << "CURLE_PEER_FAILED_VERIFICATION";
    }
    // The handshake fails before any HTTP is exchanged, so the server has no request to record.
    EXPECT_TRUE(cdn.requests().empty());
    // The server learns of the refusal a moment after the client gives up.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (cdn.failed_handshakes() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // One refused handshake from each case. If the count stays lower, the loop gives up after ten
    // seconds and this check fails instead of the test hanging.
    EXPECT_EQ(cdn.failed_handshakes(), 2u);
}

TEST(HttpsCdnSeamTest, ClientBuildRefusesAnUnusableCaFileOrEntry) {
    test::TempDir dir;
    // This file exists and can be read but holds no certificate, which keeps its error apart from
    // that of the missing file.
    test::write_file(dir / "junk.pem", "not a certificate\n");
    struct Case {
        TransportOverrides overrides;
        const char* message_part;
    };
    // The inner braces fill TransportOverrides by position, CA file first and then the connect-to
    // entries, so reordering those members would break these rows. The last entry has three parts
    // where four are expected: the target port is absent.
    std::vector<Case> cases = {
        {{dir / "missing.pem", {}}, "cannot be read"},
        {{dir / "junk.pem", {}}, "no PEM certificate"},
        {{std::nullopt, {"cdn.orvex.test:443:127.0.0.1"}}, "expected HOST:PORT:ADDR:PORT"},
    };
    for (const auto& c : cases) {
        auto client = build_download_client(c.overrides);
        ASSERT_FALSE(client) << c.message_part;
        EXPECT_EQ(client.error().code(), "NETWORK");
        EXPECT_NE(client.error().message().find(c.message_part), std::string::npos) << client.error().message();
    }
}

TEST(TransportOptionsTest, ConnectToEntries) {
    struct Case {
        const char* entry;
        bool ok;
    };
    // Brackets let an IPv6 address contain colons without adding parts to the entry. The refused
    // rows have, in order, too few parts, too many parts, an empty host, port 0, a port one above
    // the maximum of 65535, a port that is not a number, a space in the host and an unclosed
    // bracket.
    for (const Case& c : {
             Case{"cdn.orvex.test:443:127.0.0.1:40000", true},
             Case{"[::1]:443:[::1]:8443", true},
             Case{"cdn.orvex.test:443:127.0.0.1", false},
             Case{"cdn.orvex.test:443:127.0.0.1:1:2", false},
             Case{":443:127.0.0.1:40000", false},
             Case{"cdn.orvex.test:0:127.0.0.1:40000", false},
             Case{"cdn.orvex.test:443:127.0.0.1:65536", false},
             Case{"cdn.orvex.test:https:127.0.0.1:40000", false},
             Case{"cdn orvex:443:127.0.0.1:40000", false},
             Case{"[::1:443:127.0.0.1:40000", false},
         }) {
        EXPECT_EQ(check_connect_to(c.entry).has_value(), c.ok) << c.entry;
    }
}

TEST(TransportOptionsTest, TakesLeadingOptionsAndStopsAtTheCommand) {
    // The final --cacert has no value and would be an error if it were read, so a clean stop
    // proves that nothing after the command is looked at.
    std::vector<std::string> args = {"--connect-to", "a.test:443:127.0.0.1:1", "--cacert", "/tmp/ca.pem",
                                     "--connect-to", "b.test:443:127.0.0.1:2", "list_content_packs", "--cacert"};
    TransportOverrides t;
    std::size_t i = 0;
    while (true) {
        // There are three outcomes: an error, true when an option and its value were taken and i
        // moved past them, and false when args[i] is not a transport option. Here i goes 0, 2, 4,
        // 6 and the call at 6, the command, returns false.
        auto taken = take_transport_option(args, i, t);
        ASSERT_TRUE(taken) << taken.error();
        if (!*taken) break;
    }
    EXPECT_EQ(i, 6u);
    EXPECT_EQ(t.extra_ca_file, std::filesystem::path("/tmp/ca.pem"));
    // A repeated --connect-to adds an entry, in the order given, while a second --cacert is
    // refused, as the last row below shows.
    EXPECT_EQ(t.connect_to, (std::vector<std::string>{"a.test:443:127.0.0.1:1", "b.test:443:127.0.0.1:2"}));

    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Bad& b : {Bad{{"--cacert"}, "--cacert needs a value"},
                         Bad{{"--connect-to"}, "--connect-to needs a value"},
                         Bad{{"--connect-to", "x:1:y"}, "expected HOST:PORT:ADDR:PORT"},
                         Bad{{"--cacert", "a", "--cacert", "b"}, "--cacert given twice"}}) {
        TransportOverrides o;
        std::size_t at = 0;
        // Starts as true so that the loop runs at least once. It ends on an error or on false, and
        // ASSERT_FALSE(r) tests for the error, not for the bool: stopping with a plain false would
        // fail the test. The last row needs two calls, one that takes the first --cacert and one
        // that refuses the second.
        std::expected<bool, std::string> r = true;
        while (r && *r) r = take_transport_option(b.args, at, o);
        ASSERT_FALSE(r) << b.message;
        EXPECT_NE(r.error().find(b.message), std::string::npos) << r.error();
    }
}

TEST(HttpsCdnSeamTest, DeveloperToolTakesTheOptionsBeforeTheCommand) {
    HttpsCdn cdn;
    test::TempDir home;
    std::vector<std::string> args = {"--cacert", cdn.ca_file().string()};
    // Each entry needs a --connect-to of its own, and the command goes in last because options
    // after it are a usage error.
    for (const auto& entry : cdn.connect_to()) {
        args.push_back("--connect-to");
        args.push_back(entry);
    }
    args.push_back("app_info");
    auto r = test::run_invoke(home.path(), args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(nlohmann::json::parse(r.out)["value"]["platform"], "linux");

    // Standard-input mode takes them too.
    r = test::run_invoke(home.path(), {"--connect-to", cdn.connect_to()[0], "--cacert", cdn.ca_file().string()},
                         "{\"id\":7,\"cmd\":\"app_info\"}\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\"id\":7,\"ok\":true"), std::string::npos) << r.out;

    // A CA file the client cannot use stops the start like any client that cannot be built.
    r = test::run_invoke(home.path(), {"--cacert", (home / "missing.pem").string(), "app_info"});
    // Exit code 1 is for a client that cannot be built, 2 for a wrong command line; in the first
    // case nothing may appear on standard output, where a caller expects a JSON reply.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.empty());
    // Usage errors: a bad entry, an option without its value, an option after the command.
    EXPECT_EQ(test::run_invoke(home.path(), {"--connect-to", "nonsense", "app_info"}).exit_code, 2);
    EXPECT_EQ(test::run_invoke(home.path(), {"--cacert"}).exit_code, 2);
    EXPECT_EQ(test::run_invoke(home.path(), {"app_info", "--cacert", "x"}).exit_code, 2);
}

// What the client sees of each scripted reply.
TEST(HttpsCdnFaultsTest, ScriptedRepliesTable) {
    HttpsCdn cdn;
    const std::string file = bytes(100'000);
    auto client = permissive_client(cdn);

    // The replies in first are used up one per request, and an empty list means the file is served
    // as it is. A header is checked only when header_name is set.
    struct Case {
        const char* name;
        std::vector<CdnReply> first;
        std::vector<HttpHeader> headers;
        int status;
        std::optional<std::string> body;  // nothing: the body read fails
        std::optional<std::string> header_name = std::nullopt;
        std::optional<std::string> header_value = std::nullopt;
    };
    std::string wrong = file;
    // Changes one byte and keeps the length, so only a comparison of contents can notice. The byte
    // at offset 50,000 is 'o' (0x6f), which becomes '5' (0x35). The server's wrong_bytes reply has
    // to make the same change for the row to pass.
    wrong[file.size() / 2] ^= 0x5a;
    // The file's last offset is 99,999, so a range from 99,990 yields ten bytes and one from
    // 100,000 yields 416. A longer reply declares its real length, 100,000 + 4 for "tail", so the
    // client reads it as a complete body; only a caller that knows the expected size can tell.
    std::vector<Case> cases = {
        {"plain file", {}, {}, 200, file},
        {"range honoured", {}, {{"Range", "bytes=99990-"}}, 206, file.substr(99'990), "content-range",
         "bytes 99990-99999/100000"},
        {"closed range", {}, {{"Range", "bytes=10-19"}}, 206, file.substr(10, 10)},
        {"range past the end", {}, {{"Range", "bytes=100000-"}}, 416, "416 Range Not Satisfiable\n", "content-range",
         "bytes */100000"},
        {"range ignored", {CdnReply::range_ignored()}, {{"Range", "bytes=50-"}}, 200, file},
        {"explicit 416", {CdnReply::error(416)}, {{"Range", "bytes=50-"}}, 416, "416 Range Not Satisfiable\n"},
        {"503 with Retry-After", {CdnReply::error(503, "2")}, {}, 503, "503 Service Unavailable\n", "retry-after", "2"},
        {"429", {CdnReply::error(429, "1")}, {}, 429, "429 Too Many Requests\n", "retry-after", "1"},
        {"500", {CdnReply::error(500)}, {}, 500, "500 Internal Server Error\n"},
        {"404", {CdnReply::error(404)}, {}, 404, "404 Not Found\n"},
        {"wrong bytes", {CdnReply::wrong_bytes()}, {}, 200, wrong},
        {"longer body", {CdnReply::longer("tail")}, {}, 200, file + "tail", "content-length", "100004"},
        {"longer range", {CdnReply::longer("++")}, {{"Range", "bytes=99998-"}}, 206, file.substr(99'998) + "++"},
        {"cut after 1000 bytes", {CdnReply::cut(1000)}, {}, 200, std::nullopt},
        {"chunked", {[] {
             CdnReply r;
             r.chunked = true;
             // 7,000 does not divide 100,000: fourteen full chunks leave 2,000 bytes, so the last
             // chunk is a short one.
             r.chunk_bytes = 7000;
             return r;
         }()},
         {},
         200,
         file},
        {"redirect to the mirror", {CdnReply::redirect(302, HttpsCdn::url("mirror.orvex.test", "/f"))}, {}, 200, file},
        {"redirect to the loopback address", {CdnReply::redirect(301, cdn.loopback_url("/f"))}, {}, 200, file},
        {"redirect to plain http", {CdnReply::redirect(307, HttpsCdn::http_url("cdn.orvex.test", "/f"))}, {}, 200, file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cdn.put("/f", file);
        // The redirect rows lead back to the same path, /f. They end because the script holds a
        // single reply: the first request uses it up and the second gets the file with status 200.
        cdn.script("/f", c.first);
        // Needed for the cut row, which expects exactly one recorded request; those of earlier
        // rows would be counted too.
        cdn.clear_requests();
        auto response = client->send(get(HttpsCdn::url("cdn.orvex.test", "/f"), c.headers));
        // An HTTP error status is still a response: send() succeeds for 416, 429, 500 and 503
        // alike, and the caller has to look at the status.
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->status(), c.status);
        if (c.header_name) {
            EXPECT_EQ(response->header(*c.header_name), c.header_value);
        }
        auto body = response->read_all(1 << 20);
        if (c.body) {
            ASSERT_TRUE(body) << body.error().message();
            EXPECT_EQ(body->size(), c.body->size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 100,000
            // bytes.
            EXPECT_TRUE(*body == *c.body);
        } else {
            EXPECT_FALSE(body);
            auto seen = cdn.requests_to("/f");
            // A single request also shows that the client does not retry a body that was cut
            // short.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].body_bytes_sent, 1000u);
        }
    }
    // The redirects went where they said, and the script ran out: later requests get the file.
    cdn.clear_requests();
    cdn.script("/f", {CdnReply::redirect(302, HttpsCdn::url("mirror.orvex.test", "/g")),
                      CdnReply::redirect(302, cdn.loopback_url("/g"))});
    // The second argument is the reply given once the list is used up. Both paths are visited
    // twice: /f to /g on the mirror, to /f over http, to /g on the loopback address, and from
    // there the relative "/f" stays on that address, where the finished script serves the file.
    // That makes four redirects and five requests.
    cdn.script("/g", {CdnReply::redirect(308, HttpsCdn::http_url("downloads.orvex.test", "/f"))},
               CdnReply::redirect(302, "/f"));
    auto response = client->send(get(HttpsCdn::url("cdn.orvex.test", "/f")));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status(), 200);
    std::vector<std::string> trail;
    for (const auto& r : cdn.requests()) trail.push_back((r.tls ? "https " : "http ") + r.host + r.path);
    // The loopback URL names the server's real port, so its Host value carries the port, unlike
    // the test names on default ports.
    const std::string loopback = "https 127.0.0.1:" + std::to_string(cdn.port());
    EXPECT_EQ(trail, (std::vector<std::string>{"https cdn.orvex.test/f", "https mirror.orvex.test/g",
                                               "http downloads.orvex.test/f", loopback + "/g", loopback + "/f"}));
}

TEST(HttpsCdnFaultsTest, RecordsNoCacheHeadersAndASlowBodyStopsAtCancel) {
    HttpsCdn cdn;
    cdn.put("/slow", bytes(64 * 1024));
    // At 1,024 bytes every 20 ms, the 65,526 bytes from offset 10 take 64 steps, about 1.3 s,
    // which leaves ample time to cancel in the middle.
    cdn.script("/slow", {}, CdnReply::slow(1024, 20ms));
    auto client = download_client(cdn);

    CancelToken token;
    auto response = client->send(get(HttpsCdn::url("cdn.orvex.test", "/slow"),
                                     {{"Range", "bytes=10-"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}}),
                                 &token);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status(), 206);
    // Reading one chunk first makes sure that the cancel arrives during the body and not before
    // the reply has begun.
    auto first = response->read_chunk(&token);
    ASSERT_TRUE(first && *first);
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> rest = response->read_all(1 << 20, &token);
    // The join must come before the ASSERT below. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole process.
    canceller.join();
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().code(), "CANCELLED");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the whole body would take 1.3 s";

    auto seen = cdn.requests_to("/slow");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("range"), "bytes=10-");
    EXPECT_EQ(seen[0].header("cache-control"), "no-cache");
    EXPECT_EQ(seen[0].header("pragma"), "no-cache");
    EXPECT_EQ(seen[0].status, 206);
    EXPECT_GT(seen[0].body_bytes_sent, 0u);
    // The requested range is 65,526 bytes long; a smaller count shows that the server stopped
    // sending once the client had gone.
    EXPECT_LT(seen[0].body_bytes_sent, 64u * 1024 - 10);
}

TEST(HttpsCdnFaultsTest, ServerErrorsThenSuccessAndFilesFromDisk) {
    HttpsCdn cdn;
    test::TempDir dir;
    const std::string file = bytes(300'000);
    test::write_file(dir / "big.bin", file);
    cdn.put_file("/big.bin", dir / "big.bin");
    cdn.script("/big.bin", {CdnReply::error(503, "1"), CdnReply::error(500)});
    auto client = download_client(cdn);

    std::vector<int> statuses;
    std::string last;
    // Three sends give three statuses, so the client passes a 503 or 500 on to its caller and does
    // not retry by itself. last is overwritten each time and ends as the body of the 200.
    for (int i = 0; i < 3; ++i) {
        auto response = client->send(get(HttpsCdn::url("cdn.orvex.test", "/big.bin")));
        ASSERT_TRUE(response) << response.error().message();
        statuses.push_back(response->status());
        last = *response->read_all(1 << 20);
    }
    EXPECT_EQ(statuses, (std::vector<int>{503, 500, 200}));
    EXPECT_TRUE(last == file);
    // Only the file's bytes count, not the short text of an error reply.
    EXPECT_EQ(cdn.body_bytes_sent("/big.bin"), file.size());
    auto missing = client->send(get(HttpsCdn::url("cdn.orvex.test", "/nothing")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
}

}  // namespace
}  // namespace orvex
