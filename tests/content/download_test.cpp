// One pack file fetched from the loopback HTTPS CDN through the download client:
// the CDN's faults (cuts, error statuses, wrong and extra bytes, ignored ranges,
// 416, redirects), resume from ".part" files, the counters' take-backs, the
// retry schedule and its log line, file-system failures, and cancellation of
// the connect, the body and the back-off wait.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <mutex>
#include <thread>

#include "content/download.hpp"
#include "content/manifest_url.hpp"
#include "content_fixture.hpp"
#include "fixtures/https_cdn/https_cdn.hpp"
#include "service/redirects.hpp"
#include "service/service_clients.hpp"
#include "support/fault_file_system.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CdnReply;
using test::CdnRequest;
using test::FaultFileSystem;
using test::FsOp;
using test::HttpsCdn;
using test::sha256_hex;

// Made-up names that reach the loopback CDN through the client's connect_to entries. The second
// host lets a test tell a redirect's target from the host first asked.
constexpr const char* kCdn = "cdn.orvex.test";
constexpr const char* kMirror = "mirror.orvex.test";

// Repeatable bytes whose i / 251 term breaks the 256-byte period of i * seed. With seed 7, byte 0
// is 0 but byte 4096 is 16, so a resume spliced at the wrong offset changes the content instead of
// matching by chance.
std::string pattern(std::size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * seed + i / 251) & 0xFF);
    return s;
}

// Back-off waits that only record their length (unless the token has fired).
class VirtualClock final : public Clock {
public:
    // Only the waits are virtual; the time itself is real.
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    // Returns at once, with true if the token has fired, so a whole retry schedule runs without
    // sleeping while a cancelled download still sees its cancel.
    bool wait(std::chrono::milliseconds d, const CancelToken& stop) override {
        std::lock_guard l(m_);
        waits_.push_back(d);
        return stop.is_cancelled();
    }
    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard l(m_);
        return waits_;
    }

private:
    // Some tests run the download on another thread, so the record is locked for both the writer
    // and the reader.
    mutable std::mutex m_;
    std::vector<std::chrono::milliseconds> waits_;
};

// Back-off waits that last until the token fires; `begun` is set as one starts.
class EndlessClock final : public Clock {
public:
    // A promise takes one value, so this clock serves a single back-off: a second wait would throw
    // from set_value.
    std::promise<std::chrono::milliseconds> begun;
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    // The length is published before blocking, so a test that has seen `begun` knows the download
    // has reached its back-off. The hour is only an upper bound; the token is meant to end the
    // wait.
    bool wait(std::chrono::milliseconds d, const CancelToken& stop) override {
        begun.set_value(d);
        return stop.wait_for(1h);
    }
};

// Everything one download needs, with a fresh CDN, folder, counters and token for each instance.
// The order of the members matters: the logger's capture writes to `lines` under `log_m`, so both
// stand before `log` and are destroyed after it.
struct Rig {
    HttpsCdn cdn;
    test::TempDir dir;
    FaultFileSystem fs;
    VirtualClock clock;
    // Guards `lines`. It is mutable so that the const warn_lines() can lock it.
    mutable std::mutex log_m;
    std::vector<std::string> lines;
    std::unique_ptr<Logger> log;
    std::shared_ptr<const HttpClient> client;
    DownloadCounters counters;
    CancelToken cancel;

    Rig() {
        LogOptions options;
        options.capture = [this](std::string_view line) {
            std::lock_guard l(log_m);
            lines.emplace_back(line);
        };
        log = std::make_unique<Logger>(std::move(options));
        // The overrides make the client trust the CDN's own CA and connect the made-up host names
        // to loopback. The URL rule passed in is the one the application has, so redirects are
        // judged as they would be outside the tests. A failure throws because the fatal gtest
        // assertions cannot be used in a constructor.
        auto built = build_download_client(TransportOverrides{cdn.ca_file(), cdn.connect_to()}, is_allowed_file_url);
        if (!built) throw std::runtime_error(built.error().message());
        client = *built;
    }

    // Publishes the content and returns the manifest entry that matches it in size and digest.
    // "maps/a.bsp" is served at "/files/maps/a.bsp" and keeps its relative path for the staging
    // folder.
    ManifestFile put(const std::string& relative, const std::string& content, const char* host = kCdn) {
        const std::string server_path = "/files/" + relative;
        cdn.put(server_path, content);
        return ManifestFile{relative, content.size(), sha256_hex(content), HttpsCdn::url(host, server_path)};
    }
    // Holds for entries made by put(). The redirect tests build their entries by hand with a
    // "/hop" URL, and name the server paths themselves.
    static std::string server_path(const ManifestFile& f) { return "/files/" + f.path; }

    // The folder "staging" is not created here, so the download has to make the parent folders
    // itself.
    fs::path dest(const ManifestFile& f) const { return dir / "staging" / f.path; }
    fs::path part(const ManifestFile& f) const { return part_path_for(dest(f)); }

    // Null arguments fall back to the rig's own clock and token. Passing others lets a test hold
    // the back-off open without building a second rig; the counters are the rig's in either case.
    Status download(const ManifestFile& f, Clock* wait_clock = nullptr, const CancelToken* token = nullptr) {
        DownloadTools tools{fs, wait_clock ? *wait_clock : clock, *log};
        return download_file(tools, client, f, dest(f), counters, token ? *token : cancel);
    }

    std::vector<std::string> warn_lines() const {
        std::lock_guard l(log_m);
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.find("[WARN]") != std::string::npos) out.push_back(line);
        return out;
    }
};

std::string code_of(const Status& s) { return s ? "ok" : s.error().code(); }

// Both headers are required, so a request that carries just one of them counts as not asking for
// no-cache.
bool asks_no_cache(const CdnRequest& r) {
    return r.header("cache-control") == "no-cache" && r.header("pragma") == "no-cache";
}

// The waits expected after attempts 1 to `waits`. It calls retry_delay itself, so comparing with
// it checks how many waits there were and for which attempts; the amounts are pinned down in the
// RetryDelays test.
std::vector<std::chrono::milliseconds> schedule(std::size_t waits, std::uint64_t size) {
    std::vector<std::chrono::milliseconds> out;
    for (std::uint32_t attempt = 1; attempt <= waits; ++attempt) out.push_back(retry_delay(attempt, size));
    return out;
}

// Each row runs one download against scripted replies and checks the requests, the waits, the
// files and the counters. A file gets at most five attempts, and a second checksum failure ends it
// earlier.
TEST(DownloadTest, FaultsOfTheCdn) {
    constexpr std::size_t kSize = 100'000;
    struct Row {
        const char* name;
        // Replies used up one by one, in order; after them each request gets `then`. An empty
        // CdnReply serves the file as it is.
        std::vector<CdnReply> first;
        CdnReply then;
        std::string code;  // "ok" or the error's code
        std::size_t requests;
        std::vector<std::optional<std::string>> ranges;  // the Range header of each request
        std::vector<bool> no_cache;                      // whether each request asked for no-cache
        // Stays 0 in rows that end in failure, where the counter must be back at zero whatever was
        // resumed on the way.
        std::uint64_t resumed = 0;                       // resumed_bytes after a success
        std::uint64_t part_left = 0;                     // ".part" bytes left after a failure
    };
    const std::optional<std::string> none;
    // Three rules are easy to miss here. The rows with Retry-After expect the same waits as the
    // others, so the header does not change the schedule. Once a checksum failure or a 416 has
    // switched no-cache on, it stays on: after wrong bytes and a 503, the third request still asks
    // for it. A 503 between two attempts leaves the ".part" alone, so the Range stays at 4096.
    const std::vector<Row> rows = {
        {"served at once", {}, {}, "ok", 1, {none}, {false}},
        {"cut after 4096 bytes: resumed with a Range", {CdnReply::cut(4096)}, {}, "ok", 2, {none, "bytes=4096-"},
         {false, false}, 4096},
        {"500, then the file", {CdnReply::error(500)}, {}, "ok", 2, {none, none}, {false, false}},
        {"503 with Retry-After, then the file", {CdnReply::error(503, "1")}, {}, "ok", 2, {none, none}, {false, false}},
        {"429 with Retry-After, then the file", {CdnReply::error(429, "2")}, {}, "ok", 2, {none, none}, {false, false}},
        {"wrong bytes once: the retry asks for no-cache", {CdnReply::wrong_bytes()}, {}, "ok", 2, {none, none},
         {false, true}},
        {"wrong bytes every time: CHECKSUM after one no-cache retry", {}, CdnReply::wrong_bytes(), "CHECKSUM", 2,
         {none, none}, {false, true}},
        {"a longer body once", {CdnReply::longer("xyz")}, {}, "ok", 2, {none, none}, {false, true}},
        {"a longer body every time", {}, CdnReply::longer("xyz"), "CHECKSUM", 2, {none, none}, {false, true}},
        {"404 ends the file at once", {}, CdnReply::error(404), "HTTP_404", 1, {none}, {false}},
        {"403 ends the file at once", {}, CdnReply::error(403), "HTTP_403", 1, {none}, {false}},
        {"503 every time: five attempts", {}, CdnReply::error(503), "HTTP_503", 5, {none, none, none, none, none},
         {false, false, false, false, false}},
        {"416: the next attempt starts from zero with no-cache", {CdnReply::error(416)}, {}, "ok", 2, {none, none},
         {false, true}},
        {"a cut, a 503, then the rest", {CdnReply::cut(4096), CdnReply::error(503)}, {}, "ok", 3,
         {none, "bytes=4096-", "bytes=4096-"}, {false, false, false}, 4096},
        {"wrong bytes, a 503, wrong bytes again: the second CHECKSUM is final",
         {CdnReply::wrong_bytes(), CdnReply::error(503)}, CdnReply::wrong_bytes(), "CHECKSUM", 3, {none, none, none},
         {false, true, true}},
        {"cut in every attempt: each resumes further, the fifth failure is returned", {}, CdnReply::cut(1000),
         "NETWORK", 5, {none, "bytes=1000-", "bytes=2000-", "bytes=3000-", "bytes=4000-"},
         {false, false, false, false, false}, 0, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        const std::string content = pattern(kSize);
        const ManifestFile file = rig.put("maps/a.bsp", content);
        rig.cdn.script(Rig::server_path(file), row.first, row.then);

        Status result = rig.download(file);
        EXPECT_EQ(code_of(result), row.code) << (result ? "" : result.error().message());

        auto requests = rig.cdn.requests_to(Rig::server_path(file));
        // Fatal on purpose: the loop below indexes `ranges` and `no_cache` by request, and a
        // surplus request would read past their ends.
        ASSERT_EQ(requests.size(), row.requests);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].header("range"), row.ranges[i]) << "request " << i;
            EXPECT_EQ(asks_no_cache(requests[i]), row.no_cache[i]) << "request " << i;
        }
        // One wait fewer than there were requests: five attempts have four waits between them, and
        // the last failure is returned without another. A file that succeeds or fails at once
        // waits for nothing.
        EXPECT_EQ(rig.clock.waits(), schedule(row.requests - 1, kSize));

        if (result) {
            EXPECT_EQ(test::read_text(rig.dest(file)), content);
            EXPECT_FALSE(fs::exists(rig.part(file)));
            EXPECT_EQ(rig.counters.files_done.load(), 1u);
            EXPECT_EQ(rig.counters.bytes_done.load(), kSize);
            EXPECT_EQ(rig.counters.resumed_bytes.load(), row.resumed);
            // What a cut left behind is never sent again.
            if (row.resumed > 0) {
                // For a cut after 4096 bytes, the first reply sent 4096 and the Range request the
                // other 95,904, which makes exactly 100,000.
                EXPECT_EQ(rig.cdn.body_bytes_sent(Rig::server_path(file)), kSize);
            }
        } else {
            EXPECT_FALSE(fs::exists(rig.dest(file)));
            EXPECT_EQ(rig.counters.files_done.load(), 0u);
            EXPECT_EQ(rig.counters.bytes_done.load(), 0u) << "every failed attempt took back what it added";
            EXPECT_EQ(rig.counters.resumed_bytes.load(), 0u);
            // Five attempts of 1000 bytes each leave 5000 for a later run. After a CHECKSUM the
            // ".part" has to be gone instead, or the next run would resume from bytes known to be
            // wrong. For the other failures nothing is asserted about it.
            if (row.part_left > 0) {
                EXPECT_EQ(fs::file_size(rig.part(file)), row.part_left);
            } else if (row.code == "CHECKSUM") {
                EXPECT_FALSE(fs::exists(rig.part(file)));
            }
        }
    }
}

// Pins the exact request of a first attempt: the two headers the client sets, and the absence of
// those a resume, a no-cache retry or a session would add.
TEST(DownloadTest, RequestsCarryOnlyWhatTheDownloadClientSends) {
    Rig rig;
    const ManifestFile file = rig.put("a.bin", pattern(5000));
    ASSERT_TRUE(rig.download(file));
    auto requests = rig.cdn.requests_to(Rig::server_path(file));
    ASSERT_EQ(requests.size(), 1u);
    const CdnRequest& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.host, kCdn);
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.header("user-agent"), "OrvexDesktop/0.1.1");
    EXPECT_EQ(r.header("accept"), "*/*");
    for (const char* absent :
         {"cookie", "x-request-id", "accept-encoding", "origin", "range", "cache-control", "pragma"})
        EXPECT_FALSE(r.header(absent)) << absent;
}

// The downloads run one after the other on the same client, so the second can take the pooled
// connection. Both add to the same counters, hence 20,000 + 30,000 bytes and two files.
TEST(DownloadTest, ConsecutiveFilesReuseOneConnection) {
    Rig rig;
    const ManifestFile a = rig.put("a.bin", pattern(20'000, 3));
    const ManifestFile b = rig.put("b.bin", pattern(30'000, 5));
    ASSERT_TRUE(rig.download(a));
    ASSERT_TRUE(rig.download(b));
    auto first = rig.cdn.requests_to(Rig::server_path(a));
    auto second = rig.cdn.requests_to(Rig::server_path(b));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].connection, second[0].connection);
    EXPECT_EQ(rig.counters.files_done.load(), 2u);
    EXPECT_EQ(rig.counters.bytes_done.load(), 50'000u);
}

TEST(DownloadTest, RedirectsPassTheFileUrlRule) {
    const std::string refused_by_rule = "refusing to follow a redirect to a URL that downloads may not use";
    struct Row {
        const char* name;
        // A function, not a string, because the loopback URL has to come from the CDN instance
        // that the row creates for itself.
        std::function<std::string(const HttpsCdn&)> location;
        std::string code;
        std::string message_part;
    };
    // Going from https to http has a message of its own; the other refusals come from the file URL
    // rule. The port and user-info rows name the allowed mirror host, so it is that one part of
    // the URL that gets them refused.
    const std::vector<Row> rows = {
        {"to another allowed host", [](const HttpsCdn&) { return HttpsCdn::url(kMirror, "/files/a.bin"); }, "ok", ""},
        {"to 127.0.0.1", [](const HttpsCdn& cdn) { return cdn.loopback_url("/files/a.bin"); }, "NETWORK",
         refused_by_rule},
        {"from https to http", [](const HttpsCdn&) { return HttpsCdn::http_url(kMirror, "/files/a.bin"); }, "NETWORK",
         "refusing to follow a redirect from https to http"},
        {"to a LAN address", [](const HttpsCdn&) { return std::string("https://192.168.1.20/files/a.bin"); },
         "NETWORK", refused_by_rule},
        {"to localhost", [](const HttpsCdn&) { return std::string("https://localhost/files/a.bin"); }, "NETWORK",
         refused_by_rule},
        {"to a port", [](const HttpsCdn&) { return std::string("https://mirror.orvex.test:8443/files/a.bin"); },
         "NETWORK", refused_by_rule},
        {"with user info", [](const HttpsCdn&) { return std::string("https://me@mirror.orvex.test/files/a.bin"); },
         "NETWORK", refused_by_rule},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        const std::string content = pattern(10'000);
        // The target exists in each row, so if a client followed a redirect to this CDN the
        // request would be on record and not just fail.
        rig.cdn.put("/files/a.bin", content);
        // The redirect is the permanent reply, so a retry would meet it again and show as a second
        // request to "/hop".
        rig.cdn.script("/hop", {}, CdnReply::redirect(302, row.location(rig.cdn)));
        const ManifestFile file{"a.bin", content.size(), sha256_hex(content), HttpsCdn::url(kCdn, "/hop")};

        Status result = rig.download(file);
        EXPECT_EQ(code_of(result), row.code);
        EXPECT_EQ(rig.cdn.requests_to("/hop").size(), 1u) << "a refused redirect is not retried";
        EXPECT_TRUE(rig.clock.waits().empty());
        if (result) {
            auto target = rig.cdn.requests_to("/files/a.bin");
            ASSERT_EQ(target.size(), 1u);
            EXPECT_EQ(target[0].host, kMirror);
            EXPECT_EQ(test::read_text(rig.dest(file)), content);
        } else {
            EXPECT_NE(result.error().message().find(row.message_part), std::string::npos) << result.error().message();
            EXPECT_TRUE(rig.cdn.requests_to("/files/a.bin").empty()) << "the refused target was never asked";
            EXPECT_FALSE(fs::exists(rig.dest(file)));
        }
    }
}

// The rig hands the URL rule to its client by itself. Here the client is the one the core has
// built, given only the transport overrides, so this checks that the application wires the rule
// in.
TEST(DownloadTest, TheApplicationsDownloadClientRefusesARedirectToLoopback) {
    HttpsCdn cdn;
    const std::string content = pattern(2000);
    cdn.put("/files/a.bin", content);
    cdn.script("/hop", {}, CdnReply::redirect(302, cdn.loopback_url("/files/a.bin")));
    test::TestCoreOptions options;
    options.transport = TransportOverrides{cdn.ca_file(), cdn.connect_to()};
    test::TestCore core(std::move(options));
    DownloadCounters counters;
    // Size and digest are those of the real target, so only the refused redirect can make this
    // download fail.
    const ManifestFile file{"a.bin", content.size(), sha256_hex(content), HttpsCdn::url(kCdn, "/hop")};

    Status result = download_file(download_tools(core.app()), core.app().state->download_client, file,
                                  core.home() / "staging" / "a.bin", counters, CancelToken{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "NETWORK");
    EXPECT_NE(result.error().message().find(kRedirectTargetRefusal), std::string::npos) << result.error().message();
    EXPECT_TRUE(cdn.requests_to("/files/a.bin").empty());
}

// With 4 hops the chain is /hop0, /hop1, /hop2, /hop3 and then the file, which is four redirects.
// With 5 hops, /hop4 answers with a fifth redirect, and the download ends with an error that is
// not retried.
TEST(DownloadTest, FourRedirectsAreFollowedAndTheFifthIsRefused) {
    for (int hops : {4, 5}) {
        SCOPED_TRACE(hops);
        Rig rig;
        const std::string content = pattern(3000);
        rig.cdn.put("/files/a.bin", content);
        for (int i = 0; i < hops; ++i) {
            // The last hop points at the file, each earlier one at the next hop.
            const std::string next = i + 1 == hops ? "/files/a.bin" : "/hop" + std::to_string(i + 1);
            rig.cdn.script("/hop" + std::to_string(i), {}, CdnReply::redirect(307, HttpsCdn::url(kMirror, next)));
        }
        const ManifestFile file{"a.bin", content.size(), sha256_hex(content), HttpsCdn::url(kCdn, "/hop0")};
        Status result = rig.download(file);
        if (hops == 4) {
            EXPECT_TRUE(result) << result.error().message();
        } else {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().message().find("too many redirects"), std::string::npos);
            EXPECT_EQ(rig.cdn.requests_to("/hop0").size(), 1u) << "not retried";
        }
    }
}

// Each row puts something at the ".part" path before the download starts, and each must end with
// the right file. What differs is whether the leftover is used, and what that costs in requests
// and bytes.
TEST(DownloadTest, ResumeFromPartFiles) {
    constexpr std::size_t kSize = 200'000;
    constexpr std::size_t kHalf = 80'000;
    const std::string content = pattern(kSize, 11);
    std::string wrong_full = content;
    // Flipping one bit keeps the size right and makes the digest wrong, so the fault is found only
    // by hashing the whole file.
    wrong_full[10] ^= 1;
    struct Row {
        const char* name;
        std::function<void(const fs::path& part)> leave;  // what an earlier run left at the ".part" path
        std::vector<CdnReply> first;
        std::vector<std::optional<std::string>> ranges;
        std::vector<bool> no_cache;
        // Zero where the leftover was thrown away, even if it had been counted at first: the
        // counters must drop back when the file restarts.
        std::uint64_t resumed;     // resumed_bytes at the end
        std::uint64_t body_bytes;  // what the CDN sent in all
    };
    const std::optional<std::string> none;
    // A half file of 80,000 bytes leaves 120,000 to send. No-cache follows from a failed checksum
    // or a 416. A leftover that is too long, empty, a folder or a link is dropped before it counts
    // as an attempt, so the first request is an ordinary one without a Range. When the server
    // ignores the Range, its 200 reply is used from byte zero and no second request is made.
    const std::vector<Row> rows = {
        {"a half file resumes with a Range",
         [&](const fs::path& p) { test::write_file(p, content.substr(0, kHalf)); }, {}, {"bytes=80000-"}, {false},
         kHalf, kSize - kHalf},
        {"the Range ignored (200): the file restarts from zero and the counters drop back",
         [&](const fs::path& p) { test::write_file(p, content.substr(0, kHalf)); }, {CdnReply::range_ignored()},
         {"bytes=80000-"}, {false}, 0, kSize},
        {"a 416 deletes the half file; the retry starts from zero with no-cache",
         [&](const fs::path& p) { test::write_file(p, content.substr(0, kHalf)); }, {CdnReply::error(416)},
         {"bytes=80000-", none}, {false, true}, 0, kSize},
        {"a whole, right file needs no request", [&](const fs::path& p) { test::write_file(p, content); }, {}, {}, {},
         kSize, 0},
        {"a whole file with a wrong byte is deleted and fetched again with no-cache",
         [&](const fs::path& p) { test::write_file(p, wrong_full); }, {}, {none}, {true}, 0, kSize},
        {"a file longer than the manifest's size is deleted unread",
         [&](const fs::path& p) { test::write_file(p, content + "tail"); }, {}, {none}, {false}, 0, kSize},
        {"an empty file is fetched whole", [&](const fs::path& p) { test::write_file(p, ""); }, {}, {none}, {false}, 0,
         kSize},
        {"a folder in its place is removed",
         [&](const fs::path& p) { test::write_file(p / "inner" / "x", "junk"); }, {}, {none}, {false}, 0, kSize},
        {"a link in its place is removed, its target untouched",
         [&](const fs::path& p) {
             // The ".part" lies in staging/maps, so this is staging/outside.bin, the path looked
             // at again after the download. The link would offer a plausible half file; following
             // it would write into a file outside the pack's own.
             test::write_file(p.parent_path().parent_path() / "outside.bin", content.substr(0, kHalf));
             fs::create_directories(p.parent_path());
             fs::create_symlink(p.parent_path().parent_path() / "outside.bin", p);
         },
         {}, {none}, {false}, 0, kSize},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        const ManifestFile file = rig.put("maps/b.bsp", content);
        rig.cdn.script(Rig::server_path(file), row.first);
        // Runs after put() and before the download, since the leftover's place depends on the
        // manifest entry.
        row.leave(rig.part(file));

        Status result = rig.download(file);
        ASSERT_TRUE(result) << result.error().message();
        auto requests = rig.cdn.requests_to(Rig::server_path(file));
        // An empty `ranges` stands for no request at all, as in the row with a whole, right file.
        ASSERT_EQ(requests.size(), row.ranges.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].header("range"), row.ranges[i]) << "request " << i;
            EXPECT_EQ(asks_no_cache(requests[i]), row.no_cache[i]) << "request " << i;
        }
        EXPECT_EQ(rig.cdn.body_bytes_sent(Rig::server_path(file)), row.body_bytes);
        EXPECT_EQ(test::read_text(rig.dest(file)), content);
        // symlink_status looks at the name itself. A plain exists() follows links, and would
        // report a dangling one as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(rig.part(file))));
        EXPECT_EQ(rig.counters.bytes_done.load(), kSize);
        EXPECT_EQ(rig.counters.resumed_bytes.load(), row.resumed);
        EXPECT_EQ(rig.counters.files_done.load(), 1u);
        const fs::path outside = rig.dir / "staging" / "outside.bin";
        // Only the row with the link creates this file; in the other rows the check is skipped.
        if (fs::exists(outside)) {
            EXPECT_EQ(test::read_text(outside), content.substr(0, kHalf));
        }
    }
}

TEST(DownloadTest, AWholePartWithAWrongByteCostsNoRequestAndTheNoCacheRetryIsFinal) {
    // A whole-size ".part" with a wrong byte and a CDN that keeps serving a wrong
    // byte: the first CHECKSUM costs no request, the second is final.
    Rig rig;
    const std::string content = pattern(4096);
    const ManifestFile file = rig.put("c.bin", content);
    rig.cdn.script(Rig::server_path(file), {}, CdnReply::wrong_bytes());
    // The size still equals the manifest's, so the leftover is taken for a complete file and
    // hashed.
    std::string wrong = content;
    wrong[0] ^= 1;
    test::write_file(rig.part(file), wrong);

    Status result = rig.download(file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "CHECKSUM");
    EXPECT_EQ(result.error().message(), "checksum mismatch for c.bin");
    auto requests = rig.cdn.requests_to(Rig::server_path(file));
    // The leftover's mismatch used up the one checksum retry, so the first request already asks
    // for no-cache, and its wrong bytes end the download.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(asks_no_cache(requests[0]));
    EXPECT_FALSE(fs::exists(rig.part(file)));
    EXPECT_FALSE(fs::exists(rig.dest(file)));
}

TEST(DownloadTest, AnEmptyFileAlwaysSendsARequest) {
    Rig rig;
    const ManifestFile file = rig.put("sound/empty.wav", "");
    EXPECT_EQ(file.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The empty ".part" already has the manifest's size of 0. For larger files a whole ".part"
    // saves the request, but here one is still expected, because an empty leftover does not count
    // as a finished download.
    test::write_file(rig.part(file), "");
    ASSERT_TRUE(rig.download(file));
    EXPECT_EQ(rig.cdn.requests_to(Rig::server_path(file)).size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(rig.dest(file)));
    EXPECT_EQ(fs::file_size(rig.dest(file)), 0u);
    EXPECT_EQ(rig.counters.files_done.load(), 1u);
}

TEST(DownloadTest, AFailedAttemptTakesBackExactlyWhatItAdded) {
    // Other files of the same install have already counted their bytes.
    Rig rig;
    // Non-zero starting values tell a take-back of this file's own bytes from a reset to zero,
    // which would wipe what other files have counted.
    rig.counters.bytes_done = 1'000'000;
    rig.counters.resumed_bytes = 300'000;
    rig.counters.files_done = 7;
    const std::string content = pattern(50'000);
    const ManifestFile file = rig.put("d.bin", content);
    // The first attempt stores 20,000 bytes and is cut; the later ones get a 503 and add nothing
    // to the file. After the last failure the counters must read as they did at the start.
    rig.cdn.script(Rig::server_path(file), {CdnReply::cut(20'000)}, CdnReply::error(503));

    Status result = rig.download(file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "HTTP_503");
    EXPECT_EQ(rig.counters.bytes_done.load(), 1'000'000u);
    EXPECT_EQ(rig.counters.resumed_bytes.load(), 300'000u);
    EXPECT_EQ(rig.counters.files_done.load(), 7u);
    EXPECT_EQ(fs::file_size(rig.part(file)), 20'000u) << "the resumable bytes stay for the next run";

    // The take-back never wraps below zero.
    DownloadCounters low;
    low.bytes_done = 5;
    // The counter is unsigned, so a plain 5 - 9 would give a huge number; the take-back stops at
    // 0.
    counter_take_back(low.bytes_done, 9);
    EXPECT_EQ(low.bytes_done.load(), 0u);
}

TEST(DownloadTest, TheRetryLineNamesTheFileTheAttemptTheErrorAndTheDelay) {
    Rig rig;
    // The size matters: the jitter depends on it, and 1000 bytes gives the 526 ms and 1065 ms that
    // the log lines below spell out.
    const ManifestFile file = rig.put("maps/x.bsp", pattern(1000));
    rig.cdn.script(Rig::server_path(file), {CdnReply::error(503), CdnReply::error(503)});
    ASSERT_TRUE(rig.download(file));
    auto warns = rig.warn_lines();
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_NE(warns[0].find("[orvex_desktop_lib::content::download][WARN] "), std::string::npos) << warns[0];
    EXPECT_TRUE(warns[0].ends_with("maps/x.bsp failed (attempt 1/5): Service Unavailable; retrying in 526ms"))
        << warns[0];
    EXPECT_TRUE(warns[1].ends_with("maps/x.bsp failed (attempt 2/5): Service Unavailable; retrying in 1.065s"))
        << warns[1];
}

TEST(DownloadTest, FileSystemFailures) {
    struct Row {
        const char* name;
        FsOp op;
        int error;
        std::string code;
        // Whether the ".part" is still there afterwards. It exists once the file has been opened,
        // and a failed write or rename does not remove it.
        bool part_kept;
    };
    // EBUSY on the rename is reported as IN_USE, while EXDEV on the same call is a plain IO error.
    // The code thus depends on the errno as well as on the operation.
    const std::vector<Row> rows = {
        {"the disk fills while writing", FsOp::Write, ENOSPC, "IO", true},
        {"the \".part\" cannot be opened", FsOp::Open, EACCES, "IO", false},
        {"the folder cannot be made", FsOp::Mkdir, EROFS, "IO", false},
        {"the final name is held by another program", FsOp::Rename, EBUSY, "IN_USE", true},
        {"the final rename fails otherwise", FsOp::Rename, EXDEV, "IO", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        const std::string content = pattern(30'000);
        const ManifestFile file = rig.put("m/e.bin", content);
        // The hook runs before each file-system call; returning an errno makes the call fail with
        // it, and nullopt lets it through. It fails each call of the row's kind, so repeated tries
        // of a rename fail too.
        rig.fs.before = [&](const test::FsCall& call) -> std::optional<int> {
            if (call.op == row.op) return row.error;
            return std::nullopt;
        };
        Status result = rig.download(file);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), row.code) << result.error().message();
        // The folder is made before the request is sent, so a failure there costs none. The
        // ".part" is opened only after that, which is why the EACCES row has one request.
        EXPECT_EQ(rig.cdn.requests_to(Rig::server_path(file)).size(), row.op == FsOp::Mkdir ? 0u : 1u)
            << "not retried";
        EXPECT_TRUE(rig.clock.waits().empty());
        EXPECT_EQ(fs::exists(rig.part(file)), row.part_kept);
        EXPECT_FALSE(fs::exists(rig.dest(file)));
        EXPECT_EQ(rig.counters.bytes_done.load(), 0u);
        if (row.error == EBUSY) {
            // A busy target is tried again by the file-system layer, with six sleeps that add up
            // to 6850 ms. They are separate from the download's back-off, so the clock above
            // records no wait.
            EXPECT_EQ(rig.fs.sleeps(), (std::vector<std::chrono::milliseconds>{100ms, 250ms, 500ms, 1000ms, 2000ms,
                                                                               3000ms}));
        }
    }
}

TEST(DownloadTest, TheFinishedFileIsRenamedWithoutAFlushOfItsOwn) {
    // Staged files reach the disk with the install's one flush of the volume.
    Rig rig;
    const ManifestFile file = rig.put("f.bin", pattern(70'000));
    std::vector<test::FsCall> calls;
    std::mutex m;
    // Runs after each call with its outcome. Only successful flushes and renames are kept, so a
    // list that holds just one rename also proves that no flush took place.
    rig.fs.after = [&](const test::FsCall& call, bool ok) {
        std::lock_guard l(m);
        if (ok && (call.op == FsOp::Fsync || call.op == FsOp::Rename)) calls.push_back(call);
    };
    ASSERT_TRUE(rig.download(file));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, FsOp::Rename);
    EXPECT_EQ(calls[0].path, rig.part(file));
    EXPECT_EQ(calls[0].target, rig.dest(file));

    // A ".part" that was already whole becomes the file without a request or a flush.
    Rig whole;
    const std::string content = pattern(9000);
    const ManifestFile g = whole.put("g.bin", content);
    // Here the leftover has the right size and digest, so the download goes straight to the
    // rename.
    test::write_file(whole.part(g), content);
    std::vector<FsOp> ops;
    whole.fs.after = [&](const test::FsCall& call, bool ok) {
        std::lock_guard l(m);
        if (ok && (call.op == FsOp::Fsync || call.op == FsOp::Rename)) ops.push_back(call.op);
    };
    ASSERT_TRUE(whole.download(g));
    EXPECT_EQ(ops, (std::vector<FsOp>{FsOp::Rename}));
    EXPECT_TRUE(whole.cdn.requests().empty());
    EXPECT_EQ(test::read_text(whole.dest(g)), content);
}

TEST(DownloadTest, CancelDuringTheBodyKeepsThePartForAResumeThatResendsAlmostNothing) {
    Rig rig;
    constexpr std::size_t kSize = 1'000'000;
    constexpr std::size_t kPiece = 16 * 1024;
    const std::string content = pattern(kSize, 13);
    const ManifestFile file = rig.put("big/h.bin", content);
    // About 60 s of body if nothing stopped it.
    rig.cdn.script(Rig::server_path(file), {CdnReply::slow(kPiece, 1000ms)});

    // download() blocks, so it runs on its own thread. The future's destructor waits for that
    // thread, and it is declared after the rig, so a failed assertion does not pull the rig away
    // from under the download.
    auto running = std::async(std::launch::async, [&] { return rig.download(file); });
    // Waits for 32,768 counted bytes, so the cancel arrives in the middle of the body and there is
    // something to resume.
    ASSERT_TRUE(test::wait_until([&] { return rig.counters.bytes_done.load() >= 2 * kPiece; }));
    const auto cancelled_at = std::chrono::steady_clock::now();
    rig.cancel.cancel();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the body wait ends at once";
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
    Status result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "CANCELLED");

    const std::uint64_t kept = fs::file_size(rig.part(file));
    // The count was read before the cancel, and more bytes may have arrived since, so the file can
    // hold more than the two pieces.
    EXPECT_GE(kept, 2 * kPiece);
    // A failed attempt gives its bytes back, but here the counter still equals the size of the
    // ".part".
    EXPECT_EQ(rig.counters.bytes_done.load(), kept) << "a cancelled attempt takes nothing back";
    EXPECT_EQ(content.compare(0, kept, test::read_text(rig.part(file))), 0);
    EXPECT_TRUE(rig.clock.waits().empty());

    // A later run resumes where the cancelled one stopped.
    CancelToken fresh;
    // The rig's token stays cancelled and its counters hold the first run's bytes, so the second
    // run gets new ones.
    DownloadCounters again;
    DownloadTools tools{rig.fs, rig.clock, *rig.log};
    ASSERT_TRUE(download_file(tools, rig.client, file, rig.dest(file), again, fresh));
    auto requests = rig.cdn.requests_to(Rig::server_path(file));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(again.resumed_bytes.load(), kept);
    EXPECT_EQ(again.bytes_done.load(), kSize);
    // Both runs together send the first run's bytes plus kSize - kept. Less kSize, that leaves
    // what the CDN sent but the client had not stored: with 49,152 sent and 32,768 kept, 16,384
    // bytes.
    const std::uint64_t resent = rig.cdn.body_bytes_sent(Rig::server_path(file)) - kSize;
    EXPECT_LE(resent, 2 * kPiece) << "only what was in flight at the cancel is sent twice";
    EXPECT_EQ(test::read_text(rig.dest(file)), content);
}

// The cut leaves 8192 bytes and sends the download into its first back-off, which this clock holds
// open until the cancel. The single request shows that no further attempt follows the wait.
TEST(DownloadTest, CancelDuringTheBackOffReturnsAtOnceAndKeepsThePart) {
    Rig rig;
    const std::string content = pattern(50'000);
    const ManifestFile file = rig.put("i.bin", content);
    rig.cdn.script(Rig::server_path(file), {CdnReply::cut(8192)});
    EndlessClock endless;
    // Taken before the download starts, so the test can block until the wait has begun instead of
    // guessing with a sleep.
    auto begun = endless.begun.get_future();

    auto running = std::async(std::launch::async, [&] { return rig.download(file, &endless); });
    ASSERT_EQ(begun.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(begun.get(), retry_delay(1, content.size()));
    rig.cancel.cancel();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    Status result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "CANCELLED");
    EXPECT_EQ(rig.cdn.requests_to(Rig::server_path(file)).size(), 1u);
    EXPECT_EQ(fs::file_size(rig.part(file)), 8192u);
    EXPECT_FALSE(fs::exists(rig.dest(file)));
}

TEST(DownloadTest, CancelDuringTheConnectReturnsAtOnce) {
    // A listener that never accepts: the TLS handshake never gets an answer.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Closes the socket on each way out, including a failed assertion.
    UniqueFd owned(listener);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one; getsockname below reads it back into
    // addr.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The backlog lets the system complete TCP connections without an accept, so the client gets
    // as far as its TLS hello and then waits.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);

    Rig rig;
    // The extra entry sends silent.orvex.test:443 to the listener's port on loopback, so the
    // file's URL needs no port of its own and stays within the URL rule.
    auto silent = build_download_client(
        TransportOverrides{rig.cdn.ca_file(), {"silent.orvex.test:443:127.0.0.1:" + std::to_string(port)}},
        is_allowed_file_url);
    ASSERT_TRUE(silent);
    rig.client = *silent;
    // No byte of this file ever arrives, so the size and digest only have to look like real ones.
    const ManifestFile file{"j.bin", 10, std::string(64, 'a'), "https://silent.orvex.test/j.bin"};

    auto running = std::async(std::launch::async, [&] { return rig.download(file); });
    // Shows that the download is still waiting when the cancel comes; had it already failed, the
    // check below would prove nothing.
    EXPECT_EQ(running.wait_for(300ms), std::future_status::timeout) << "still connecting";
    rig.cancel.cancel();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "the connect wait ends at once";
    EXPECT_EQ(code_of(running.get()), "CANCELLED");
    EXPECT_TRUE(rig.clock.waits().empty());
}

TEST(DownloadTest, RetryDelays) {
    struct Row {
        std::uint64_t size;
        std::vector<long> delays_ms;  // after attempts 1, 2, 3, ...
    };
    // The jitter is computed from the attempt and the size, not drawn at random, so exact values
    // can be expected: for 1000 bytes the first delay is 500 + 26 ms and the second 1000 + 65 ms.
    const std::vector<Row> rows = {
        {1000, {526, 1065, 2269, 4570}},
        {0, {569, 1067, 2160, 4249}},
    };
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.delays_ms.size(); ++i)
            EXPECT_EQ(retry_delay(static_cast<std::uint32_t>(i + 1), row.size).count(), row.delays_ms[i])
                << "size " << row.size << " attempt " << i + 1;
    }
    // The base doubles to its 15 s cap, the jitter adds at most a quarter of it.
    for (std::uint32_t attempt = 1; attempt <= 40; ++attempt) {
        // The list's type is spelled out because the literals have different types. The largest
        // value checks that a huge size does not overflow the jitter out of its bounds.
        for (std::uint64_t size : std::initializer_list<std::uint64_t>{0, 1, 4096, 123'456'789, UINT64_MAX}) {
            // Attempt 5 gives 8000 ms and attempt 6 would give 16,000, so the cap of 15,000
            // applies from there, and the longest delay is 18,750 ms. Choosing the cap first also
            // avoids a shift by up to 39 places.
            const long base = attempt >= 6 ? 15'000 : 500L << (attempt - 1);
            const long d = retry_delay(attempt, size).count();
            EXPECT_GE(d, base);
            EXPECT_LE(d, base + base / 4);
        }
    }
}

// Below 1000 ms the text is in milliseconds; from there on it is in seconds with up to three
// decimals and no trailing zeros, so 4500 becomes "4.5s" and 15,001 becomes "15.001s".
TEST(DownloadTest, DelaysAsTheLogWritesThem) {
    const std::vector<std::pair<long, const char*>> rows = {
        {0, "0ms"},      {526, "526ms"}, {999, "999ms"},  {1000, "1s"},         {1065, "1.065s"},
        {2000, "2s"},    {4570, "4.57s"}, {4500, "4.5s"}, {15'001, "15.001s"}, {18'750, "18.75s"},
    };
    for (const auto& [ms, text] : rows) EXPECT_EQ(format_retry_delay(std::chrono::milliseconds(ms)), text);
}

TEST(DownloadTest, WhichFailuresAreRetried) {
    // Real failures of the download client.
    Rig rig;
    rig.cdn.put("/files/cut.bin", pattern(100'000));
    rig.cdn.script("/files/cut.bin", {}, CdnReply::cut(10));
    rig.cdn.script("/hop", {}, CdnReply::redirect(302, rig.cdn.loopback_url("/files/cut.bin")));
    // Sends through the client directly, without download_file, so the raw error of a single try
    // comes back.
    auto get = [&](std::string url) {
        HttpRequest r;
        r.url = std::move(url);
        return rig.client->send(std::move(r));
    };
    // The space makes the host invalid, and a second try with the same URL could not do better.
    auto bad_url = get("https://bad host.orvex.test/x");
    ASSERT_FALSE(bad_url);
    EXPECT_FALSE(is_retryable(bad_url.error())) << bad_url.error().message();
    auto refused = get(HttpsCdn::url(kCdn, "/hop"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(is_retryable(refused.error())) << refused.error().message();
    // Nothing is expected to listen on port 1 of loopback, so the connection itself fails. That
    // can pass, so it is worth another try.
    auto unreachable = get("https://127.0.0.1:1/x");
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(is_retryable(unreachable.error())) << unreachable.error().message();
    auto cut = get(HttpsCdn::url(kCdn, "/files/cut.bin"));
    // The cut comes after the headers, so send() succeeds and the error appears only when the body
    // is read. The limit of 1 MiB is well above the 100,000 bytes, so it is the cut that fails the
    // read.
    ASSERT_TRUE(cut);
    auto body = cut->read_all(1 << 20);
    ASSERT_FALSE(body);
    EXPECT_TRUE(is_retryable(body.error())) << body.error().message();
    EXPECT_TRUE(is_retryable(decoding_error()));

    struct Row {
        AppError error;
        bool retried;
    };
    // Lost or timed-out connections, 5xx, 408 and 429 may pass and are retried; disk errors, other
    // 4xx, a file in use, a cancel and an unsafe path are not. Checksum counts as retryable here,
    // although the download itself allows only one more attempt after it.
    const std::vector<Row> rows = {
        {err::Io{SystemError::from_errno(ECONNRESET)}, true},
        {err::Io{SystemError::from_errno(ECONNABORTED)}, true},
        {err::Io{SystemError::from_errno(ETIMEDOUT)}, true},
        {err::Io{SystemError::from_errno(EINTR)}, true},
        {err::Io{SystemError::from_errno(ENOSPC)}, false},
        {err::Io{SystemError::from_errno(EIO)}, false},
        {err::Api{500, "HTTP_500", "Internal Server Error"}, true},
        {err::Api{599, "HTTP_599", "Request failed"}, true},
        {err::Api{408, "HTTP_408", "Request Timeout"}, true},
        {err::Api{429, "HTTP_429", "Too Many Requests"}, true},
        {err::Api{404, "HTTP_404", "Not Found"}, false},
        {err::Api{403, "HTTP_403", "Forbidden"}, false},
        {err::Checksum{"a.bin"}, true},
        {err::Fs{"cannot move", "/x.part", SystemError::from_errno(EXDEV)}, false},
        {err::InUse{"/x", SystemError::from_errno(EBUSY)}, false},
        {err::Join{"lost"}, false},
        {err::Cancelled{}, false},
        {err::UnsafePath{"../x"}, false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_retryable(row.error), row.retried) << row.error.debug();
}

}  // namespace
}  // namespace orvex
