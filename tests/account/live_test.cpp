// The live event stream relay: frames, the reply, and ending streams.

#include <gtest/gtest.h>

#include <future>

#include "account/live.hpp"
#include "app/app.hpp"
#include "support/service_fixture.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

// Checks the relay that passes the service's event stream to a page as frames on a channel. The
// joiner and the size guard are tested directly with chunks cut at awkward places; the other tests
// run live_stream against a fake service. That command replies when the stream ends, so streams
// that stay open run on a second thread while the test watches the frames and then closes them by
// id. The final status tells the endings apart: the service's own status, or 0 when the stream
// failed.
ordered_json channel(std::uint64_t id) { return ordered_json::object({{"__channel__", id}}); }

std::string relayed_text(const std::vector<ordered_json>& frames) {
    // Joins the text frames and skips the rest, so a test can compare the content without
    // depending on where the chunks were cut.
    std::string all;
    for (const auto& f : frames)
        if (f["kind"] == "text") all += f["text"].get<std::string>();
    return all;
}

// Runs live_stream on a thread of its own: it replies only when the stream ends.
std::future<Reply> start_stream(test::TestCore& core, ordered_json args) {
    // The core is captured by reference and must outlive the future, while the arguments are
    // copied because the caller's may be gone. Callers declare the future after the core, so it is
    // destroyed first, and its destructor waits for the thread.
    return std::async(std::launch::async, [&core, args] { return core.call("live_stream", args); });
}

TEST(LiveTest, Utf8ChunkJoining) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{"data: x\n\n"}, {"data: x\n\n"}},
        {{"a\xE2\x82", "\xAC"}, {"a", "\xE2\x82\xAC"}},          // two bytes of three held back
        {{"\xF0", "\x9F\x98\x80!"}, {"", "\xF0\x9F\x98\x80!"}},   // a lone first byte: no text yet
        {{"\xFF" "abc"}, {"\xEF\xBF\xBD" "abc"}},                 // an invalid byte well inside
        {{"ab\xFF", "cd"}, {"ab", "\xEF\xBF\xBD" "cd"}},          // ... or held back like a lead byte
        {{"\xE2\x82\xAC\xE2\x82\xAC"}, {"\xE2\x82\xAC\xE2\x82\xAC"}},
        {{"\x80\x80\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        // Held-back bytes carry over from one push to the next, so each case needs its own joiner.
        Utf8ChunkJoiner joiner;
        std::vector<std::string> texts;
        // Every push gives exactly one text, empty if all its bytes were held back. Bytes that
        // turn out invalid become one replacement character each, as the last case shows with
        // three.
        for (const auto& chunk : c.chunks) texts.push_back(joiner.push(chunk));
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(LiveTest, RelaysTheStreamFrameByFrameUntilClosed) {
    test::ServiceCore s;
    // The second chunk stops two bytes into a three-byte character and the third completes it, so
    // the relay has to join them before it makes text.
    FakeReply stream = FakeReply::event_stream({"id: 1\ndata: {\"type\":\"servers\"}\n\n", "data: \xE2\x82", "\xAC\n\n"});
    stream.pause = 20ms;
    stream.header("Retry-After", "5");
    s.service.on("GET", "/api/live", stream);
    s.sign_in_as("s.session_token=1");

    auto reply = start_stream(s.core, {{"id", 1}, {"lastEventId", "41"}, {"onFrame", channel(7)}});
    const std::string expected = "id: 1\ndata: {\"type\":\"servers\"}\n\ndata: \xE2\x82\xAC\n\n";
    ASSERT_TRUE(test::wait_until([&] { return relayed_text(s.core.events().frames(7)) == expected; }))
        << relayed_text(s.core.events().frames(7));
    auto frames = s.core.events().frames(7);
    // The open frame comes before any text and tells the page that the service accepted the
    // stream.
    EXPECT_EQ(frames[0].dump(), R"({"kind":"open"})");
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].begin().key(), "kind");

    EXPECT_EQ(s.core.call("live_close", {{"id", 2}}).payload, "null");  // not the current stream
    // Closing id 2 must leave stream 1 running, so its reply is still outstanding after a short
    // wait.
    EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(s.core.call("live_close", {{"id", 1}}).payload, "null");
    // Closing a stream is a normal end: the reply carries the status and Retry-After of the
    // response that opened it.
    EXPECT_EQ(reply.get().payload, R"({"status":200,"retryAfter":"5"})");

    auto seen = s.service.requests_to("/api/live");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("accept"), "text/event-stream");
    EXPECT_EQ(seen[0].header("cache-control"), "no-cache");
    EXPECT_EQ(seen[0].header("last-event-id"), "41");
    EXPECT_EQ(seen[0].header("cookie"), "s.session_token=1");
    EXPECT_TRUE(seen[0].header("x-request-id"));
}

TEST(LiveTest, ANewStreamEndsTheOldOne) {
    test::ServiceCore s;
    s.service.on("GET", "/api/live", FakeReply::event_stream({"data: 1\n\n"}));
    auto first = start_stream(s.core, {{"id", 1}, {"onFrame", channel(1)}});
    // Waits until the first stream is open, so that it has a status of 200 to report when it is
    // replaced.
    ASSERT_TRUE(test::wait_until([&] { return !s.core.events().frames(1).empty(); }));
    auto second = start_stream(s.core, {{"id", 2}, {"lastEventId", "a\nb"}, {"onFrame", channel(2)}});
    EXPECT_EQ(first.get().payload, R"({"status":200,"retryAfter":null})");
    ASSERT_TRUE(test::wait_until([&] { return !s.core.events().frames(2).empty(); }));
    // A late close for the replaced stream must not end its successor, which is why live_close
    // compares ids.
    EXPECT_EQ(s.core.call("live_close", {{"id", 1}}).payload, "null");
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    s.core.call("live_close", {{"id", 2}});
    EXPECT_EQ(second.get().payload, R"({"status":200,"retryAfter":null})");

    auto seen = s.service.requests_to("/api/live");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].header("last-event-id"));  // a line break is no header value
    EXPECT_FALSE(seen[1].header("cookie"));         // signed out: no cookie, still a stream
}

TEST(LiveTest, AStreamWhosePageIsGoneEndsAtItsNextFrame) {
    test::ServiceCore s;
    s.service.on("GET", "/api/live", FakeReply::event_stream({"data: 1\n\n", "data: 2\n\n"}));
    // The channel has to be closed before the stream starts, so that delivering a frame fails from
    // the beginning.
    s.core.events().close_channel(9);  // the page reloaded before the stream opened
    auto reply = start_stream(s.core, {{"id", 1}, {"onFrame", channel(9)}});
    // Ends by itself, without live_close, although the service holds the stream open.
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
    // Status 0 is given although the service answered 200, because the stream ended by a failure
    // to deliver.
    EXPECT_EQ(reply.get().payload, R"({"status":0,"retryAfter":null})");
    EXPECT_TRUE(s.core.events().frames(9).empty());
}

TEST(LiveTest, RepliesThatAreNoStream) {
    struct Case {
        FakeReply reply;
        const char* end;
        bool opened;
    };
    FakeReply cut = FakeReply::text(200, "data: 1\n\n", "text/event-stream");
    cut.missing_bytes = 10;
    // A stream opens on status 200 with the event-stream type, matched without regard to case or
    // parameters. An empty Retry-After stays an empty string, while one with non-ASCII bytes
    // becomes null. The cut reply does open, but its body breaks off early, so it ends with 0
    // instead of 200.
    const Case cases[] = {
        {FakeReply::json(401, "{}").header("Retry-After", "30"), R"({"status":401,"retryAfter":"30"})", false},
        {FakeReply::text(200, "<html></html>", "text/html"), R"({"status":200,"retryAfter":null})", false},
        {FakeReply::text(200, "data: 1\n\n", "Text/Event-Stream; charset=utf-8").header("Retry-After", ""),
         R"({"status":200,"retryAfter":""})", true},  // accepted; the body simply ends
        {FakeReply::text(503, "", "text/event-stream").header("Retry-After", "caf\xC3\xA9"),
         R"({"status":503,"retryAfter":null})", false},
        {cut, R"({"status":0,"retryAfter":null})", true},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        test::ServiceCore s;
        s.service.on("GET", "/api/live", c.reply);
        ++id;
        EXPECT_EQ(s.core.call("live_stream", {{"id", id}, {"onFrame", channel(id)}}).payload, c.end);
        // Any frame on the channel means the stream was opened; a refused reply must leave the
        // channel empty.
        EXPECT_EQ(!s.core.events().frames(id).empty(), c.opened) << c.end;
    }

    int closed_port = 0;
    {
        test::FakeService gone;
        // Starting and stopping a service yields a port that was just free, so the connection
        // below should fail.
        closed_port = gone.port();
    }
    test::TestCoreOptions setup;
    setup.site_url = "http://127.0.0.1:" + std::to_string(closed_port);
    // The connection failure is logged at debug level and would be missing from the log lines
    // otherwise.
    setup.log_level = LogLevel::Debug;
    test::TestCore down(std::move(setup));
    EXPECT_EQ(down.call("live_stream", {{"id", 9}, {"onFrame", channel(9)}}).payload, R"({"status":0,"retryAfter":null})");
    bool logged = false;
    for (const auto& line : down.log_lines())
        logged = logged || line.find("[orvex_desktop_lib::live][DEBUG] live stream: network error: ") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(LiveTest, LineAndEventSizesAcrossChunks) {
    const std::size_t cap = kMaxLiveEventBytes;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool within;
    };
    const std::string line_at_cap(cap, 'x');
    // Either half fits alone, but together they pass the cap: with a cap of 1000, each is 501 and
    // the two make 1002.
    const std::size_t half = cap / 2 + 1;  // two of them pass the cap
    // The cap itself is still allowed, and it applies to a line as well as to all lines of one
    // event. An empty line ends the event and starts the count again, so two halves pass when one
    // stands between them and fail when it does not.
    const Case cases[] = {
        {"a line at the cap", {line_at_cap.substr(0, 1000), line_at_cap.substr(1000), "\n\n"}, true},
        {"a line past the cap", {line_at_cap, "x"}, false},
        {"an event of many lines past the cap", {std::string(half, 'a') + "\n", std::string(half, 'b') + "\n"}, false},
        {"events that end in time", {std::string(half, 'a') + "\r\n\r\n", std::string(half, 'b') + "\r\n"}, true},
        // A CR LF cut between chunks is one line end, so the event does not end there.
        {"a CR LF split across chunks", {std::string(half, 'a') + "\r", "\n" + std::string(half, 'b') + "\n"}, false},
        {"CR alone ends lines", {std::string(half, 'a') + "\r\r", std::string(half, 'b') + "\r\r"}, true},
    };
    for (const auto& c : cases) {
        LiveSizeGuard guard;
        bool within = true;
        // After the first refusal the guard is not called again, so the result stays false for the
        // rest of the case.
        for (const auto& chunk : c.chunks) within = within && guard.push(chunk);
        EXPECT_EQ(within, c.within) << c.name;
    }
}

TEST(LiveTest, AStreamWhoseLineOrEventPassesTheCapEndsAsAFailedStream) {
    // The first stream sends one line that never ends: 300,000 + 300,000 + 500,000 characters and
    // the six of its prefix. The second sends many short lines without an empty one, so no line is
    // too long but the event is.
    const std::vector<std::vector<std::string>> streams = {
        {"data: 1\n\n", "data: " + std::string(300'000, 'x'), std::string(300'000, 'x'), std::string(500'000, 'x')},
        {"data: 1\n\n", [] {
             std::string many;
             while (many.size() <= kMaxLiveEventBytes + kMaxLiveEventBytes / 8) many += "data: small\n";
             return many;
         }()},
    };
    std::uint64_t id = 0;
    for (const auto& chunks : streams) {
        test::ServiceCore s;
        s.service.on("GET", "/api/live", FakeReply::event_stream(chunks));  // then held open
        ++id;
        auto reply = start_stream(s.core, {{"id", id}, {"onFrame", channel(id)}});
        const bool ended = reply.wait_for(30s) == std::future_status::ready;
        // If the stream is still running, it must be closed before the assertion leaves the test,
        // because the future's destructor would wait for it without end.
        if (!ended) s.core.call("live_close", {{"id", id}});
        ASSERT_TRUE(ended) << "the stream was still relayed";
        EXPECT_EQ(reply.get().payload, R"({"status":0,"retryAfter":null})");
        // Relaying has to stop near the cap. The bound leaves room for the text that was passed on
        // before the guard refused.
        EXPECT_LT(relayed_text(s.core.events().frames(id)).size(), 2 * kMaxLiveEventBytes);  // not the rest
    }

    // Many small events pass, however much they add up to.
    test::ServiceCore s;
    // Each event is 26 bytes and ends with an empty line, so the count restarts long before the
    // cap although the total passes three times that size.
    std::string events;
    while (events.size() <= 3 * kMaxLiveEventBytes) events += "data: {\"type\":\"servers\"}\n\n";
    s.service.on("GET", "/api/live", FakeReply::event_stream({events}));
    auto reply = start_stream(s.core, {{"id", 1}, {"onFrame", channel(1)}});
    ASSERT_TRUE(test::wait_until([&] { return relayed_text(s.core.events().frames(1)).size() == events.size(); }));
    // The stream is still open once everything has been relayed, so the total size did not end it.
    EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
    s.core.call("live_close", {{"id", 1}});
    EXPECT_EQ(reply.get().payload, R"({"status":200,"retryAfter":null})");
}

TEST(LiveTest, ArgumentsAreChecked) {
    // No service is needed, since bad arguments are refused before a stream is opened.
    test::TestCore core;
    auto r = core.call("live_stream", {{"id", -1}, {"onFrame", channel(1)}});
    EXPECT_FALSE(r.ok);
    // A negative id is an error rather than being wrapped around to a large unsigned number, and
    // the message names both the command and the argument.
    EXPECT_EQ(r.payload, R"("command live_stream: invalid argument `id`: expected an unsigned 32-bit integer")");
    r = core.call("live_stream", {{"id", 1}});
    EXPECT_EQ(r.payload, R"("command live_stream: missing required argument `onFrame`")");
    EXPECT_EQ(core.call("live_close", ordered_json::object()).payload, R"("command live_close: missing required argument `id`")");
}

}  // namespace
}  // namespace orvex
