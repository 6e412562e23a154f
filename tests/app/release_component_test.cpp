// The real update component against a loopback HTTPS release server: the
// manifest, the download with its progress, and everything refused before a
// byte of it is kept.

#include <gtest/gtest.h>

#include <memory>

#include <thread>

#include "app/release_component.hpp"
#include "app/updater.hpp"
#include "fixtures/https_cdn/https_cdn.hpp"
#include "minisign_signer.hpp"
#include "support/test_support.hpp"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test::CdnReply;
using test::HttpsCdn;
using test::TestSigningKey;

const std::string kEndpoint = HttpsCdn::url("downloads.orvex.test", "/launcher/latest.json");
const std::string kArtifactPath = "/releases/orvex-desktop-0.1.2";

// Makes the same bytes on each call, with a number in each line so that stretches of the file
// differ from one another. The size is at least 300,000 bytes, so chunks of 50,000 need six or
// more and a reply cut at 1000 bytes is far from complete.
std::string artifact_bytes() {
    std::string s = "#!/bin/sh\necho new\n";
    // The size ends the loop, not the counter, so the last line may run a little past 300,000.
    for (int i = 0; s.size() < 300'000; ++i) s += "# padding line " + std::to_string(i) + "\n";
    return s;
}

// A release server: the manifest at the endpoint, the signed artifact on the CDN host.
struct Releases {
    HttpsCdn cdn;
    // Each server has its own key, so a signature made by another generated key is a foreign one
    // here.
    TestSigningKey key = TestSigningKey::generate();
    std::string artifact = artifact_bytes();

    // Describes one release for the platform the test runs on. The signature file's whole text is
    // encoded once more as base64, since the manifest carries it as a single string; its lines
    // already hold base64 of their own.
    json manifest(std::string signature_text, std::string url = HttpsCdn::url("cdn.orvex.test", kArtifactPath)) const {
        json entry = {{"url", std::move(url)}, {"signature", test::to_base64(signature_text)}};
        return {{"version", "0.1.2"}, {"notes", "Faster installs"}, {"platforms", {{update_platform_key(), entry}}}};
    }
    // Serves the manifest exactly as given beside the good artifact, so a case can break one and
    // leave the other intact.
    void publish(const json& m) {
        cdn.put("/launcher/latest.json", m.dump());
        cdn.put(kArtifactPath, artifact);
    }
    void publish() { publish(manifest(key.sign(artifact))); }

    // The overrides make the client accept the fixture's certificate authority and reach it under
    // the test host names. The program may be null for tests that just check and download;
    // installing needs a real one.
    std::shared_ptr<UpdateComponent> component(std::shared_ptr<ProgramImage> program) const {
        auto client = build_update_client(TransportOverrides{cdn.ca_file(), cdn.connect_to()});
        if (!client) throw std::runtime_error(client.error().message());
        return make_release_component(*client, std::move(program));
    }
    // A core that trusts this key and endpoint, after one finished check_for_update.
    std::unique_ptr<test::TestCore> checked_core(const std::shared_ptr<test::FakeProgramImage>& program) const {
        test::TestCoreOptions options;
        // Captures this, so the Releases object has to outlive the configure call.
        options.configure = [this](AppConfiguration& config) {
            config.update_public_key = key.public_key_setting();
            config.plugins["updater"]["endpoints"] = json::array({kEndpoint});
        };
        options.program = program;
        auto core = std::make_unique<test::TestCore>(std::move(options));
        // Must be in place before check_for_update, which would otherwise not use this server.
        core->app().update_component = component(program);
        core->call("check_for_update");
        // The check goes on after the command has returned, so this polls for up to 10,000 waits
        // of 1 ms, about ten seconds. On a timeout the core is returned as it stands, and the
        // caller's look at the phase shows it.
        for (int i = 0; i < 10'000 && core->app().updater.check_running; ++i) std::this_thread::sleep_for(1ms);
        return core;
    }
    UpdaterSettings settings() const {
        // The running version is 0.1.1 and the manifest offers 0.1.2, so an update is found; the
        // same 0.1.1 appears in the user agent.
        return UpdaterSettings{{kEndpoint}, key.public_key_setting(), "0.1.1", version_differs};
    }
};

TEST(ReleaseComponentTest, ChecksDownloadsWithProgressAndVerifies) {
    Releases r;
    r.publish();
    auto checker = r.component(nullptr)->checker(r.settings());
    ASSERT_TRUE(checker) << checker.error();
    auto found = (*checker)->check();
    ASSERT_TRUE(found) << found.error();
    // Two layers: the outer result tells whether the check worked, the inner one whether there is
    // an update. Both must hold before **found is read.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.1.2");
    EXPECT_EQ((*found)->notes, "Faster installs");

    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    // length is the size of one chunk, not a running sum, so the lengths must add up to the
    // artifact. total is the announced size, the same in each call.
    auto bytes = (*checker)->download(**found, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        received += length;
        totals.push_back(total);
    });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), r.artifact);
    EXPECT_EQ(received, r.artifact.size());
    EXPECT_FALSE(totals.empty());
    for (const auto& t : totals) EXPECT_EQ(t, r.artifact.size());

    auto manifest_request = r.cdn.requests_to("/launcher/latest.json").at(0);
    EXPECT_EQ(manifest_request.host, "downloads.orvex.test");
    EXPECT_EQ(manifest_request.header("accept"), "application/json");
    EXPECT_EQ(manifest_request.header("user-agent"), "OrvexDesktop/0.1.1");
    EXPECT_FALSE(manifest_request.header("cookie"));

    // Without an announced length every chunk says so.
    r.cdn.script(kArtifactPath, {}, [] {
        // Chunked encoding announces no length up front, so the callback has to get an empty total
        // instead of a guess or zero.
        CdnReply chunked;
        chunked.chunked = true;
        chunked.chunk_bytes = 50'000;
        return chunked;
    }());
    // The first download left real sizes here, which would fail the check for empty totals.
    totals.clear();
    bytes = (*checker)->download(**found, [&](std::uint64_t, std::optional<std::uint64_t> total) { totals.push_back(total); });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_FALSE(totals.empty());
    for (const auto& t : totals) EXPECT_FALSE(t);
}

// Nothing is published on the server, so each refusal has to come from the settings themselves,
// when the checker is made.
TEST(ReleaseComponentTest, SetUpRefusesABadKeyOrEndpoint) {
    Releases r;
    auto component = r.component(nullptr);
    struct Case {
        const char* name;
        UpdaterSettings settings;
        const char* error_part;
    };
    // Starts from settings that work and changes one field, so an error can be put down to that
    // field.
    auto with = [&](auto change) {
        UpdaterSettings s = r.settings();
        change(s);
        return s;
    };
    // "%%%" fails at the base64 step. "hello" is encoded properly, passes that step and is refused
    // as a minisign key, which is why the two messages differ.
    std::vector<Case> cases = {
        {"key not base64", with([](UpdaterSettings& s) { s.public_key = "%%%"; }), "the update key is not base64"},
        {"key not minisign", with([](UpdaterSettings& s) { s.public_key = test::to_base64("hello"); }), "the update key:"},
        {"http endpoint", with([](UpdaterSettings& s) { s.endpoints = {"http://downloads.orvex.test/latest.json"}; }),
         "is not an https URL"},
        {"endpoint not a URL", with([](UpdaterSettings& s) { s.endpoints = {"downloads"}; }), "is not an https URL"},
        {"no endpoint", with([](UpdaterSettings& s) { s.endpoints.clear(); }), "no update endpoint"},
    };
    for (const auto& c : cases) {
        auto checker = component->checker(c.settings);
        ASSERT_FALSE(checker) << c.name;
        EXPECT_NE(checker.error().find(c.error_part), std::string::npos) << c.name << ": " << checker.error();
    }
}

// Through the dispatcher: whatever cannot be trusted ends in phase "error" with
// nothing kept, and the program image is never asked to install anything.
TEST(ReleaseComponentTest, NothingUntrustedIsKept) {
    struct Case {
        const char* name;
        std::function<void(Releases&)> setup;
        const char* error_part;
        // How often the artifact was asked for. 0 means the manifest alone led to the refusal; 1
        // means the download was started and then refused.
        std::size_t artifact_requests;
    };
    // Decoded byte 30 lies past the 2 label and 8 key id bytes, so the id still matches and the
    // signature check itself has to refuse. The line must hold valid base64.
    auto flip_signature_byte = [](const std::string& signature) {
        auto lines = test::split_lines(signature);
        auto raw = *decode_base64(lines[1]);
        raw[30] ^= 0x01;
        return lines[0] + "\n" + test::to_base64(raw) + "\n" + lines[2] + "\n" + lines[3] + "\n";
    };
    std::vector<Case> cases = {
        {"tampered file", [](Releases& r) { r.publish(); r.cdn.script(kArtifactPath, {}, CdnReply::wrong_bytes()); },
         "the update's signature is not valid: the signature does not match the downloaded file", 1},
        {"longer file", [](Releases& r) { r.publish(); r.cdn.script(kArtifactPath, {}, CdnReply::longer("echo evil\n")); },
         "does not match the downloaded file", 1},
        {"flipped signature byte", [&](Releases& r) { r.publish(r.manifest(flip_signature_byte(r.key.sign(r.artifact)))); },
         "does not match the downloaded file", 1},
        {"wrong key id", [](Releases& r) { r.publish(r.manifest(TestSigningKey::generate().sign(r.artifact))); },
         "not with the update key", 1},
        {"tampered trusted comment",
         [](Releases& r) {
             // The added text lands at the end of the trusted comment, while the global signature
             // on the last line still covers the shorter one. The file's own signature stays good,
             // so this shows that the comment is checked as well.
             auto lines = test::split_lines(r.key.sign(r.artifact));
             r.publish(r.manifest(lines[0] + "\n" + lines[1] + "\n" + lines[2] + " file:other\n" + lines[3] + "\n"));
         },
         "trusted comment has been altered", 1},
        {"unsigned manifest",
         [](Releases& r) {
             json m = r.manifest("");
             // Removes the field altogether, so the manifest has no signature entry instead of an
             // empty one.
             m["platforms"][update_platform_key()].erase("signature");
             r.publish(m);
         },
         "is not signed", 0},
        {"http URL", [](Releases& r) { r.publish(r.manifest(r.key.sign(r.artifact), HttpsCdn::http_url("cdn.orvex.test", kArtifactPath))); },
         "must use https", 0},
        {"artifact redirected to http",
         [](Releases& r) {
             r.publish();
             // The expected count of 1 is the request that was answered with the redirect. The
             // target has the same path, so following it would mean a second request for that
             // path.
             r.cdn.script(kArtifactPath, {CdnReply::redirect(302, HttpsCdn::http_url("cdn.orvex.test", kArtifactPath))});
         },
         "refusing to follow a redirect from https to http", 1},
        {"manifest redirected to http",
         [](Releases& r) {
             r.publish();
             // Refused at the manifest, before any artifact address is known, hence no artifact
             // request.
             r.cdn.script("/launcher/latest.json", {CdnReply::redirect(301, HttpsCdn::http_url("downloads.orvex.test", "/launcher/latest.json"))});
         },
         "refusing to follow a redirect from https to http", 0},
        {"artifact missing", [](Releases& r) { r.publish(); r.cdn.script(kArtifactPath, {}, CdnReply::error(404)); },
         "the update download replied with status 404", 1},
        {"artifact cut off", [](Releases& r) { r.publish(); r.cdn.script(kArtifactPath, {}, CdnReply::cut(1000)); },
         "network error", 1},
        {"endpoint fails", [](Releases& r) { r.publish(); r.cdn.script("/launcher/latest.json", {}, CdnReply::error(503)); },
         "the update endpoint replied with status 503", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case: request counts start at zero and no scripted reply carries
        // over.
        Releases r;
        c.setup(r);
        auto program = std::make_shared<test::FakeProgramImage>();
        auto owned = r.checked_core(program);
        test::TestCore& core = *owned;

        json last = test::TestCore::payload(core.call("update_status"));
        EXPECT_EQ(last["phase"], "error");
        EXPECT_NE(last["message"].get<std::string>().find(c.error_part), std::string::npos) << last.dump();
        {
            // Read under the mutex that guards it, and released before install_update is called
            // below.
            std::lock_guard l(core.app().updater.ready_mutex);
            EXPECT_FALSE(core.app().updater.ready_update);
        }
        EXPECT_EQ(r.cdn.requests_to(kArtifactPath).size(), c.artifact_requests);
        // The install is tried before the fake program is looked at, so the two checks below cover
        // this attempt as well as the failed check.
        EXPECT_EQ(test::TestCore::payload(core.call("install_update"))["code"], "UPDATER");
        EXPECT_TRUE(program->replaced().empty());
        EXPECT_TRUE(program->restarts().empty());
    }
}

TEST(ReleaseComponentTest, AVerifiedReleaseIsInstalledOverTheProgramAndRestarted) {
    Releases r;
    r.publish();
    auto program = std::make_shared<test::FakeProgramImage>();
    // The path the fake gives as its location. It has to come back as both the target of the
    // replacement and the program to restart.
    program->path = "/opt/orvex/orvex-desktop";
    auto owned = r.checked_core(program);
    test::TestCore& core = *owned;

    // Collects the phases in the order they were sent out. Progress may repeat "downloading" any
    // number of times, so just the first two and the last are fixed.
    std::vector<std::string> phases;
    for (const auto& e : core.events().events())
        if (e.name == "updater://status") phases.push_back(e.payload["phase"]);
    // Has to stop the test when it fails, because phases[1] is read below.
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases.front(), "checking");
    EXPECT_EQ(phases[1], "downloading");
    EXPECT_EQ(phases.back(), "ready");
    EXPECT_EQ(test::TestCore::payload(core.call("update_status"))["notes"], "Faster installs");

    auto reply = core.call("install_update");
    EXPECT_TRUE(reply.ok) << reply.payload;
    auto replaced = program->replaced();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].target, "/opt/orvex/orvex-desktop");
    // The installed bytes must be the whole artifact, so what was verified is also what gets
    // written.
    EXPECT_EQ(std::string(replaced[0].bytes.begin(), replaced[0].bytes.end()), r.artifact);
    EXPECT_EQ(program->restarts(), (std::vector<std::filesystem::path>{"/opt/orvex/orvex-desktop"}));
}

}  // namespace
}  // namespace orvex
