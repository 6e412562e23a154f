// The HTTP client against the loopback service: heads, streamed bodies,
// failures, time-outs, cancellation and the redirect loop.

#include <gtest/gtest.h>

#include <future>

#include "service/http_client.hpp"
#include "service/service_clients.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;

// Builds a client with five redirects and a long read time-out, so only tests that ask for less
// run into a limit. Many tests call client()->send(...) and read the body later, when this
// temporary pointer is gone, so a response must stay readable without the caller holding its
// client.
std::shared_ptr<HttpClient> client(std::size_t max_redirects = 5, std::chrono::milliseconds read_timeout = 60s) {
    HttpClientConfig c = with_user_agent({});
    c.read_timeout = read_timeout;
    c.redirects.max_redirects = max_redirects;
    return *HttpClient::build(c);
}

// The stage a NETWORK error names and libcurl's code beside it (0 when the client itself decided).
std::pair<HttpFailure, int> http_failure(const AppError& error) {
    const auto* http = error.as<err::Http>();
    // No test expects the code -1, so an error of another kind shows up as a failed comparison,
    // not as a null pointer being used.
    if (!http) return {HttpFailure::Other, -1};
    return {http->kind, http->curl_code};
}

// Leaves the method at the request's default, which arrives at the fake service as GET. Tests that
// need a POST set the method afterwards.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

TEST(HttpClientTest, SendsHeadersAndReadsRepeatedHeadersAndTheBody) {
    FakeService service;
    // The reply is registered by path alone, while the request also carries "?x=1". Two Set-Cookie
    // headers are sent because they must come out as two values in order, not joined or with the
    // last one winning.
    service.on("POST", "/echo", FakeReply::json(201, R"({"ok":true})").header("Set-Cookie", "a=1").header("Set-Cookie", "b=2"));
    HttpRequest r = get(service.url("/echo?x=1"));
    r.method = "POST";
    r.body = "{}";
    r.set_header("content-type", "application/json");
    r.set_header("x-request-id", "desktop-0011223344556677");

    auto response = client()->send(r);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status(), 201);
    EXPECT_EQ(response->header_values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    // Header names are matched without regard to case: this one is asked for in capitals, and
    // set-cookie above in small letters.
    EXPECT_EQ(response->header("Content-Type"), "application/json");
    EXPECT_EQ(*response->read_all(1024), R"({"ok":true})");

    auto seen = service.requests_to("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/echo?x=1");
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_EQ(seen[0].header("user-agent"), "OrvexDesktop/0.1.1");
    EXPECT_EQ(seen[0].header("accept"), "*/*");
    EXPECT_EQ(seen[0].header("x-request-id"), "desktop-0011223344556677");
    // libcurl can add "Expect: 100-continue" to an upload on its own and then wait for the
    // server's go-ahead; the request must leave without it.
    EXPECT_FALSE(seen[0].header("expect"));
}

TEST(HttpClientTest, StreamsAChunkedBodyPieceByPiece) {
    FakeService service;
    FakeReply reply = FakeReply::text(200, "");
    reply.chunks = {"one,", "two,", "three"};
    reply.pause = 20ms;
    service.on("GET", "/slow", reply);

    auto response = client()->send(get(service.url("/slow")));
    ASSERT_TRUE(response);
    std::string all;
    int pieces = 0;
    // read_chunk has three outcomes: an error, a piece of the body, or an empty optional at its
    // end. The error has to be ruled out before the optional is looked at.
    while (true) {
        auto chunk = response->read_chunk();
        ASSERT_TRUE(chunk) << chunk.error().message();
        if (!*chunk) break;
        all += **chunk;
        ++pieces;
    }
    // The joined text must be exact, but the number of pieces only has a lower bound, since
    // neighbouring chunks may still arrive in one read.
    EXPECT_EQ(all, "one,two,three");
    EXPECT_GE(pieces, 2);  // the pauses keep the pieces apart
}

TEST(HttpClientTest, FailuresAreNetworkErrors) {
    FakeService service;
    FakeReply cut = FakeReply::text(200, "partial");
    // The head arrives whole, so send succeeds and the missing bytes are noticed only while the
    // body is read.
    cut.missing_bytes = 100;
    service.on("GET", "/cut", cut);
    service.on("GET", "/big", FakeReply::text(200, std::string(5000, 'x')));

    auto response = client()->send(get(service.url("/cut")));
    ASSERT_TRUE(response);
    // The limit of 1 MiB is far above the few bytes sent, so it cannot be the cause of this
    // failure.
    auto body = response->read_all(1 << 20);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().code(), "NETWORK");
    EXPECT_TRUE(body.error().message().starts_with("network error: error reading response body: "))
        << body.error().message();
    EXPECT_EQ(http_failure(body.error()), std::pair(HttpFailure::Body, 18)) << "CURLE_PARTIAL_FILE";

    auto big = client()->send(get(service.url("/big")));
    ASSERT_TRUE(big);
    // The body has 5000 bytes and the limit is 4096. Going over it is an error, and the caller
    // does not get a shortened body.
    auto capped = big->read_all(4096);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().message(), "network error: error reading response body: longer than 4096 bytes");
    EXPECT_EQ(http_failure(capped.error()), std::pair(HttpFailure::Body, 0)) << "the limit is the client's own";

    // Nothing listens on a port the fake service just gave back.
    int closed_port = 0;
    {
        // The port is read while the service still holds it; the end of this block destroys the
        // service, and the number is then used for a connection that must be refused.
        FakeService gone;
        closed_port = gone.port();
    }
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
    auto refused = client()->send(get(url));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "NETWORK");
    EXPECT_TRUE(refused.error().message().starts_with("network error: error sending request for url (" + url + "): "))
        << refused.error().message();
    EXPECT_EQ(http_failure(refused.error()), std::pair(HttpFailure::Connect, 7)) << "CURLE_COULDNT_CONNECT";

    // The bracket of the IPv6 address is never closed, so the request fails at the Build stage,
    // before there is a host to connect to.
    auto unparsable = client()->send(get("http://[bad"));
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().code(), "NETWORK");
    EXPECT_EQ(http_failure(unparsable.error()), std::pair(HttpFailure::Build, 3)) << "CURLE_URL_MALFORMAT";
}

TEST(HttpClientTest, AStalledReplyTimesOut) {
    FakeService service;
    FakeReply slow_head = FakeReply::text(200, "late");
    slow_head.delay = 60s;  // cut short when the service shuts down
    service.on("GET", "/slow-head", slow_head);
    FakeReply stalled = FakeReply::text(200, "");
    stalled.chunks = {"first"};
    // After "first" the connection stays open and silent, so neither an end of body nor a broken
    // connection can end the second read; only the time-out can.
    stalled.hold_open = true;
    service.on("GET", "/stalled", stalled);

    // Two seconds is well below the 60-second delay, yet leaves a slow machine time to deliver the
    // replies that are meant to arrive.
    auto impatient = client(5, 2s);
    auto head = impatient->send(get(service.url("/slow-head")));
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message(),
              "network error: error sending request for url (" + service.url("/slow-head") + "): operation timed out");
    EXPECT_EQ(http_failure(head.error()), std::pair(HttpFailure::TimedOut, 0)) << "the read time-out is the client's own";

    // Here the head comes in time and send succeeds, so the time-out has to work again for each
    // read of the body. Its message then names the body and not the request.
    auto body = impatient->send(get(service.url("/stalled")));
    ASSERT_TRUE(body) << body.error().message();
    auto first = body->read_chunk();
    // The first half rules out an error and the second the end of the body; both must hold before
    // the piece is read.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "first");
    auto next = body->read_chunk();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().message(), "network error: error reading response body: operation timed out");
    EXPECT_EQ(http_failure(next.error()), std::pair(HttpFailure::TimedOut, 0));
}

TEST(HttpClientTest, CancellationEndsAWaitAtOnce) {
    FakeService service;
    FakeReply silent = FakeReply::text(200, "");
    silent.delay = 60s;
    service.on("GET", "/silent", silent);
    service.on("GET", "/stream", FakeReply::event_stream({"data: 1\n\n"}));
    auto http = client();

    // While waiting for the head.
    CancelToken token;
    auto waiting = std::async(std::launch::async, [&] { return http->send(get(service.url("/silent")), &token); });
    // Waits until the service has the request, so the cancel meets a client waiting for the head
    // and not one that has yet to send.
    ASSERT_TRUE(service.wait_for_requests("/silent", 1));
    token.cancel();
    // get() also waits for the other thread, which uses the token and the service by reference;
    // both must outlive it.
    auto head = waiting.get();
    ASSERT_FALSE(head);
    EXPECT_TRUE(head.error().is<err::Cancelled>());

    // While reading the body.
    CancelToken reading;
    auto response = http->send(get(service.url("/stream")), &reading);
    ASSERT_TRUE(response);
    // The one event is taken first, so the next read has nothing to return. The cancel below may
    // come before or during that read, and the result must be the same.
    ASSERT_TRUE(*response->read_chunk(&reading));
    auto blocked = std::async(std::launch::async, [&] { return response->read_chunk(&reading); });
    reading.cancel();
    auto chunk = blocked.get();
    ASSERT_FALSE(chunk);
    EXPECT_TRUE(chunk.error().is<err::Cancelled>());
}

TEST(HttpClientTest, FollowsRedirectsUpToTheLimitAndReadsOnlyTheFinalReply) {
    FakeService service;
    // /hop1 to /hop6 each lead to the next number, so a start at /hopN takes 7 - N redirects to
    // land on /hop7.
    for (int i = 1; i <= 6; ++i)
        service.on("GET", "/hop" + std::to_string(i), FakeReply::redirect(302, "/hop" + std::to_string(i + 1)));
    service.on("GET", "/hop7", FakeReply::text(200, "landed"));

    // Five redirects: /hop2 to /hop6 are followed, /hop6 leads to the 6th.
    auto five = client(5)->send(get(service.url("/hop2")));
    ASSERT_TRUE(five) << five.error().message();
    EXPECT_EQ(five->url(), service.url("/hop7"));
    EXPECT_EQ(*five->read_all(100), "landed");

    // From /hop1 the way takes six redirects, one over the limit. The error names /hop7, the
    // target that was refused, and not the address first asked for.
    auto six = client(5)->send(get(service.url("/hop1")));
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error().message(),
              "network error: error following redirect for url (" + service.url("/hop7") + "): too many redirects");
    // The same five redirects that passed above fail with a limit of four, so the configured
    // number is what counts.
    auto four = client(4)->send(get(service.url("/hop2")));
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error().code(), "NETWORK");
}

// libcurl can read file URLs itself, so following such a redirect could hand a local file to the
// caller as if it were the service's reply. The message must name both schemes.
TEST(HttpClientTest, ARedirectToAFileUrlIsRefusedNamingItsScheme) {
    FakeService service;
    service.on("GET", "/leak", FakeReply::redirect(302, "file:///etc/passwd"));
    auto r = client()->send(get(service.url("/leak")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "network error: error following redirect for url (file:///etc/passwd): refusing to follow a redirect "
              "from http to file");
}

TEST(HttpClientTest, ACookieNeverFollowsARedirectToAnotherOrigin) {
    // Both services run on the loopback address and differ only in their port, which is enough to
    // make them two origins.
    FakeService service, other;
    service.on("POST", "/start", FakeReply::redirect(307, "/same"));
    service.on("POST", "/same", FakeReply::redirect(303, other.url("/elsewhere")));
    other.on("GET", "/elsewhere", FakeReply::redirect(302, service.url("/back")));
    service.on("GET", "/back", FakeReply::text(200, "done"));

    HttpRequest r = get(service.url("/start"));
    r.method = "POST";
    r.body = R"({"a":1})";
    r.set_header("content-type", "application/json");
    r.set_header("cookie", "s.session_token=secret");
    // The path is /start, /same on the same origin by 307, /elsewhere on the other origin by 303,
    // then /back on the first origin by 302.
    auto response = client()->send(r);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(*response->read_all(100), "done");

    auto same = service.requests_to("/same");
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].method, "POST");  // 307 keeps the method and the body
    EXPECT_EQ(same[0].body, R"({"a":1})");
    EXPECT_EQ(same[0].header("cookie"), "s.session_token=secret");
    auto elsewhere = other.requests_to("/elsewhere");
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(elsewhere[0].method, "GET");  // 303 turns it into a bodiless GET
    EXPECT_EQ(elsewhere[0].body, "");
    EXPECT_FALSE(elsewhere[0].header("cookie"));
    // The content type described the body, so it goes when the body goes.
    EXPECT_FALSE(elsewhere[0].header("content-type"));
    // Once dropped it stays dropped, also back on the first origin.
    auto back = service.requests_to("/back");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_FALSE(back[0].header("cookie"));
}

// Without a Location there is nowhere to go, so the 301 comes back as an ordinary response and not
// as a NETWORK error; judging the status is left to the caller.
TEST(HttpClientTest, ARedirectWithoutLocationIsTheFinalReply) {
    FakeService service;
    service.on("GET", "/moved", FakeReply::text(301, "gone"));
    auto response = client()->send(get(service.url("/moved")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 301);
}

}  // namespace
}  // namespace orvex
