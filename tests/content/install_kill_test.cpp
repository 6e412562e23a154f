// An install killed at any step loses nothing: the process runs the install
// through the dispatcher in a child (this test program again, so the child
// starts with one thread) that kills itself with SIGKILL at a chosen point,
// and the next verify and install in this process find a complete old or new
// version, never a mix, and fetch no file again that had finished.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "install_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::FsCall;
using test::FsOp;
using test::InstallCore;
using test::PackSpec;

constexpr const char* kPointVar = "ORVEX_TEST_KILL_POINT";
constexpr const char* kSiteVar = "ORVEX_TEST_KILL_SITE";
constexpr const char* kGameVar = "ORVEX_TEST_KILL_GAME";
constexpr const char* kCaVar = "ORVEX_TEST_KILL_CA";
constexpr const char* kConnectVar = "ORVEX_TEST_KILL_CONNECT";

[[noreturn]] void die() {
    ::raise(SIGKILL);
    ::_exit(4);
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

bool ends_with(const std::string& text, std::string_view suffix) { return text.ends_with(suffix); }

// The child: an install that dies at its kill point. Skipped in an ordinary run.
TEST(InstallKillChild, RunsAnInstallUntilItsKillPoint) {
    const char* point_text = std::getenv(kPointVar);
    if (!point_text) GTEST_SKIP() << "runs only as the child of the kill tests";
    const std::string point = point_text;
    const fs::path game = std::getenv(kGameVar);
    const fs::path live = game / "tf/custom/orvex-maps";
    const fs::path staging = game / "tf/orvex_staging/packs/maps";
    const fs::path old = game / "tf/orvex_staging/packs/maps.old";

    test::TestCoreOptions options;
    options.site_url = std::getenv(kSiteVar);
    options.transport = TransportOverrides{fs::path(std::getenv(kCaVar)), split(std::getenv(kConnectVar), ',')};
    auto fault = options.fs;
    test::TestCore core(std::move(options));
    core.app().state->settings.write()->tf2Path = game.string();

    std::atomic<int> count{0};
    if (point.starts_with("event:")) {
        const std::string phase = point.substr(6);
        core.events().on_emit = [phase](const test::RecordingEvents::Event& e) {
            if (e.payload["phase"] == phase) die();
        };
    }
    fault->before = [&](const FsCall& call) -> std::optional<int> {
        if (point == "writing" && call.op == FsOp::Write && ++count == 6) die();
        if (point == "marker" && call.op == FsOp::Rename && call.path.filename() == ".orvex-pack.json.tmp") die();
        if (point == "removing-old" && (call.op == FsOp::Unlink || call.op == FsOp::Rmdir) &&
            call.path.string().starts_with(old.string() + "/"))
            die();
        return std::nullopt;
    };
    fault->after = [&](const FsCall& call, bool ok) {
        if (!ok) return;
        if (point == "downloaded" && call.op == FsOp::Rename && ends_with(call.path.string(), ".part") && ++count == 2) die();
        if (point == "linked" && call.op == FsOp::Link && call.path.string().starts_with(live.string()) && ++count == 2)
            die();
        if (point == "set-aside" && call.op == FsOp::RenameNoReplace && call.path == live) die();
        if (point == "swapped" && call.op == FsOp::RenameNoReplace && call.path == staging) die();
    };
    Reply r = core.call("install_content_pack", {{"key", "maps"}});
    std::fprintf(stderr, "the install ended without meeting its kill point: %s\n", r.payload.c_str());
    ::_exit(3);
}

// What the child gets: the test program itself, filtered to the child test.
int run_child(InstallCore& c, const std::string& point) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path scratch = c.core.home() / "child-tmp";
    fs::create_directories(scratch);
    std::string connect;
    for (const auto& entry : c.cdn.connect_to()) connect += (connect.empty() ? "" : ",") + entry;
    const std::string site = c.service.origin();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kPointVar, point.c_str(), 1);
        ::setenv(kSiteVar, site.c_str(), 1);
        ::setenv(kGameVar, c.game.c_str(), 1);
        ::setenv(kCaVar, c.cdn.ca_file().c_str(), 1);
        ::setenv(kConnectVar, connect.c_str(), 1);
        ::setenv("TMPDIR", scratch.c_str(), 1);  // the child's temp HOME goes with ours
        const std::string filter = "--gtest_filter=InstallKillChild.*";
        ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

PackSpec first_version() {
    PackSpec pack = test::larger_pack();
    pack.version = "1.0.0";
    return pack;
}

PackSpec second_version(const PackSpec& v1) {
    PackSpec v2 = test::next_version(v1);
    for (auto& f : v2.files)
        if (f.path == "maps/big_orvex.bsp") f.content[1000] ^= 0x55;
    return v2;
}

TEST(InstallKillTest, AnInstallKilledAtAnyStepLeavesAWholeVersionAndKeepsFinishedDownloads) {
    const PackSpec v1 = first_version();
    for (const char* point : {"event:planning", "linked", "event:downloading", "writing", "downloaded",
                              "event:verifying", "marker", "event:installing", "set-aside", "swapped",
                              "removing-old"}) {
        SCOPED_TRACE(point);
        InstallCore c;
        const fs::path live = c.enabled_dir("maps");
        test::write_pack(live, v1);
        const PackSpec v2 = c.publish(second_version(v1));

        const int status = run_child(c, point);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

        // Downloads that finished before the kill: their final file is in place and correct.
        std::set<std::string> finished;
        for (const auto& f : v2.files) {
            const fs::path staged = c.staging_dir("maps") / f.path;
            if (!c.requests_for(v2, f).empty() && fs::is_regular_file(staged) && test::read_text(staged) == f.content)
                finished.insert(f.path);
        }
        if (std::string_view(point) == "downloaded") {
            EXPECT_GE(finished.size(), 2u);
        }

        // A verify recovers first, and then finds a whole version in place.
        Reply verified = c.core.call("verify_content_pack", {{"key", "maps"}});
        ASSERT_TRUE(verified.ok) << verified.payload;
        const auto files = test::folder_files(live);
        const bool old_version = files == test::pack_files(v1);
        const bool new_version = files == test::pack_files(v2);
        EXPECT_TRUE(old_version || new_version) << "a mix of versions";
        EXPECT_EQ(json::parse(verified.payload)["ok"], new_version);

        c.cdn.clear_requests();
        Reply r = c.install();
        ASSERT_TRUE(r.ok) << r.payload;
        EXPECT_EQ(test::folder_files(live), test::pack_files(v2));
        EXPECT_EQ(read_local_pack(live)->version, "2.0.0");
        for (const auto& f : v2.files) {
            if (finished.contains(f.path)) {
                EXPECT_TRUE(c.requests_for(v2, f).empty()) << f.path << " was fetched again";
            }
        }
        // Killed after the swap, the previous version may still wait in `old`: the
        // pack is complete without it, and the next run that swaps clears it.
        const bool after_swap = std::string_view(point) == "swapped" || std::string_view(point) == "removing-old";
        if (!after_swap) {
            EXPECT_FALSE(fs::exists(c.old_dir("maps")));
        }
    }
}

}  // namespace
}  // namespace orvex
