/*
 * Runs whole installs and repairs of a pack against a scripted CDN and a file layer whose calls
 * can be recorded, held up or made to fail, then checks the reply, the progress records, the
 * requests and the folders on disk. A run that changes something goes through fetching, planning,
 * staging, downloading, verifying and installing, and ends with one final record. The new version
 * is built in a staging folder and swapped in by two renames, with the previous version set aside
 * in an old folder between them. Tests publish a pack and set their hooks before they start the
 * run those hooks observe.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "content/local_pack.hpp"
#include "content/progress.hpp"
#include "install_fixture.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::CdnReply;
using test::FsCall;
using test::FsOp;
using test::InstallCore;
using test::PackSpec;
using namespace std::chrono_literals;

std::uint64_t total_bytes(const PackSpec& pack) {
    std::uint64_t total = 0;
    for (const auto& f : pack.files) total += f.content.size();
    return total;
}

// Returns a reference into the pack, so the pack must outlive it. An unknown path throws, which
// ends the test there instead of letting it compare against an empty file.
const test::PackFile& file_of(const PackSpec& pack, std::string_view path) {
    for (const auto& f : pack.files)
        if (f.path == path) return f;
    throw std::runtime_error("no such file in the pack");
}

// The phases in order, repeated "downloading" records (the ticker's) counted once.
std::vector<std::string> phase_runs(const std::vector<std::string>& phases) {
    // Only "downloading" is collapsed, because the number of ticker records depends on timing.
    // "staging, staging, downloading, downloading, verifying" becomes "staging, staging,
    // downloading, verifying", so the count of the other phases is still checked.
    std::vector<std::string> out;
    for (const auto& p : phases)
        if (out.empty() || p != "downloading" || out.back() != "downloading") out.push_back(p);
    return out;
}

// Counts the records that can end a run. Tests expect exactly 1, which also catches a run that
// reports a failure and then reports again.
std::size_t final_events(const std::vector<std::string>& phases) {
    return std::count_if(phases.begin(), phases.end(),
                         [](const std::string& p) { return p == "done" || p == "cancelled" || p == "failed"; });
}

std::string report_text(const PackSpec& pack, std::uint64_t files, std::uint64_t bytes, std::uint64_t reused,
                        std::uint64_t removed, bool up_to_date) {
    // The reply is compared as text, so the order of the keys and the form of the numbers are
    // checked too. Doubled braces are how fmt writes a literal brace.
    return fmt::format(
        R"({{"key":"{}","version":"{}","downloadedFiles":{},"downloadedBytes":{},"reusedFiles":{},"removedFiles":{},"upToDate":{}}})",
        pack.key, pack.version, files, bytes, reused, removed, up_to_date);
}

TEST(InstallTest, AFreshInstallBuildsTheFolderAndItsMarkerAndEndsWithOneFinalRecordBeforeTheReply) {
    InstallCore c;
    const PackSpec pack = c.publish(test::sample_pack());
    // Stays -1 until a "done" record arrives, so the later check for 1 fails both when the key was
    // already free and when no such record came.
    std::atomic<int> key_held_at_final{-1};
    c.core.events().on_emit = [&](const test::RecordingEvents::Event& e) {
        if (e.payload["phase"] == "done") key_held_at_final = !running_operation_keys(*c.core.app().state).empty();
    };
    auto before = std::chrono::system_clock::now();
    Reply r = c.install();
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(r.payload, report_text(pack, 5, total_bytes(pack), 0, 0, false));

    EXPECT_EQ(test::folder_files(c.enabled_dir("maps")), test::pack_files(pack));
    auto marker = read_local_pack(c.enabled_dir("maps"));
    ASSERT_TRUE(marker);
    // The install time can't be known beforehand, so it is taken from the marker itself and
    // checked on its own against the time noted before the run.
    LocalPack expected = test::marker_of(pack, marker->installedAt);
    EXPECT_EQ(*marker, expected);
    EXPECT_GE(marker->installedAt,
              static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count()));
    EXPECT_FALSE(fs::exists(c.staging_dir("maps")));
    EXPECT_FALSE(fs::exists(c.old_dir("maps")));

    const auto phases = c.phases();
    EXPECT_EQ(phase_runs(phases), (std::vector<std::string>{"fetching", "planning", "staging", "downloading",
                                                            "verifying", "installing", "done"}));
    EXPECT_EQ(final_events(phases), 1u);
    const auto events = c.progress();
    // Records 0 and 1 are fetching and planning, so 2 is staging and 3 the first downloading
    // record. With nothing installed there is nothing to place, hence 0 of 0, and all five files
    // are left to the downloads.
    EXPECT_EQ(events[2]["filesDone"], 0);
    EXPECT_EQ(events[2]["filesTotal"], 0);
    EXPECT_EQ(events[3]["bytesTotal"], total_bytes(pack));
    EXPECT_EQ(events[3]["filesTotal"], 5);
    // The last record repeats the byte total as both done and total. Its other fields must be
    // those of a newly made record.
    ContentProgress done = new_content_progress("maps", ContentPhase::Done);
    done.bytesDone = done.bytesTotal = total_bytes(pack);
    EXPECT_EQ(events.back(), content_progress_json(done));
    // The final record went out while the key was held; the reply came after it was released.
    EXPECT_EQ(key_held_at_final, 1);
    EXPECT_TRUE(running_operation_keys(*c.core.app().state).empty());

    for (const auto& f : pack.files) EXPECT_EQ(c.requests_for(pack, f).size(), 1u) << f.path;
    EXPECT_EQ(c.log_lines_with("content maps: Install started").size(), 1u);
    EXPECT_EQ(c.log_lines_with(fmt::format("content maps: 1.0.0 (5 files / {} bytes downloaded, 0 reused)",
                                           total_bytes(pack)))
                  .size(),
              1u);
}

TEST(InstallTest, AnUnchangedPackOnlyRenewsItsMarker) {
    // Both rounds find the five files unchanged by their marker entries. The tree hash only
    // decides whether the reply says upToDate: with another hash it is false, although nothing is
    // downloaded, and the marker must take over the new hash.
    for (bool same_tree : {true, false}) {
        SCOPED_TRACE(same_tree ? "same tree hash" : "another tree hash");
        InstallCore c;
        PackSpec pack = c.publish(test::sample_pack());
        test::write_pack(c.enabled_dir("maps"), pack);
        if (!same_tree) {
            pack.treeHash = "tree-republished";
            c.serve_manifest(pack);
        }
        // Bytes changed behind the marker stay unnoticed: an install trusts the
        // marker and opens no pack file (a repair would hash them).
        std::string changed = pack.files[1].content;
        // One flipped bit leaves the size as it was, so only reading the file could reveal the
        // change.
        changed[7] ^= 1;
        test::write_file(c.enabled_dir("maps") / pack.files[1].path, changed);

        Reply r = c.install();
        ASSERT_TRUE(r.ok) << r.payload;
        EXPECT_EQ(r.payload, report_text(pack, 0, 0, 5, 0, same_tree));
        EXPECT_EQ(c.phases(), (std::vector<std::string>{"fetching", "planning", "done"}));
        EXPECT_EQ(test::read_text(c.enabled_dir("maps") / pack.files[1].path), changed);
        EXPECT_TRUE(c.cdn.requests().empty());
        // Proves that no pack file was read: the opens let through are the marker's temporary file
        // and the pack folder itself, and an open of anything else fails the test.
        for (const FsCall& call : c.core.fs().calls()) {
            if (call.op == FsOp::Open) {
                EXPECT_TRUE(call.path.filename() == ".orvex-pack.json.tmp" || call.path == c.enabled_dir("maps"))
                    << call.path;
            }
        }
        auto marker = read_local_pack(c.enabled_dir("maps"));
        ASSERT_TRUE(marker);
        EXPECT_GT(marker->installedAt, 1'700'000'000u);
        EXPECT_EQ(marker->treeHash, pack.treeHash);
        EXPECT_FALSE(fs::exists(c.staging_dir("maps")));
    }
}

TEST(InstallTest, ARepairOfAnIntactPackHashesEveryFileAndRenewsTheMarker) {
    InstallCore c;
    const PackSpec pack = c.publish(test::sample_pack());
    test::write_pack(c.enabled_dir("maps"), pack);
    Reply r = c.install("maps", "repair");
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(r.payload, report_text(pack, 0, 0, 5, 0, true));
    EXPECT_EQ(c.phases(), (std::vector<std::string>{"fetching", "planning", "planning", "planning", "planning",
                                                    "planning", "planning", "done"}));
    const auto events = c.progress();
    // Record 1 opens the planning phase, and one more record follows for each hashed file. Records
    // 2 to 6 therefore count 1 to 5, which is i - 1.
    for (std::size_t i = 2; i < 7; ++i) {
        EXPECT_EQ(events[i]["filesDone"], i - 1);
        EXPECT_EQ(events[i]["filesTotal"], 5);
    }
    EXPECT_GT(read_local_pack(c.enabled_dir("maps"))->installedAt, 1'700'000'000u);
    EXPECT_TRUE(c.cdn.requests().empty());
    EXPECT_EQ(c.log_lines_with("content maps: Repair started").size(), 1u);
}

TEST(InstallTest, ChangedFilesAreDownloadedUnchangedOnesKeepTheirInodesAndAddedOnesGo) {
    struct Case {
        const char* name;
        const char* mode;
        bool new_version;  // else the player changed a file of the installed version
        std::uint64_t downloaded, reused, removed;
        bool changes;  // else the folder stays as the player left it
    };
    // The update drops one file of the first version, changes one and adds one, so 2 are
    // downloaded, 3 reused and 1 removed. The player's own map vanishes there too but isn't
    // counted, as the marker doesn't know it. A repair looks at the folder itself, so there the 1
    // removed file is that map.
    for (const Case& row : {Case{"update to a new version", "install", true, 2, 3, 1, true},
                            Case{"repair of a changed file", "repair", false, 1, 4, 1, true},
                            Case{"install trusts the marker", "install", false, 0, 5, 0, false}}) {
        SCOPED_TRACE(row.name);
        InstallCore c;
        const PackSpec v1 = c.publish(test::sample_pack());
        const fs::path live = c.enabled_dir("maps");
        test::write_pack(live, v1);
        test::write_file(live / "maps/mine.bsp", "the player's own map");
        if (!row.new_version) test::write_file(live / "maps/cp_orvex (final).bsp", "changed by the player");
        const PackSpec target = row.new_version ? c.publish(test::next_version(v1)) : v1;
        // Inodes are noted before the run, while the old folder is still in place. A file the new
        // version adds has none yet, and the value 0 leaves it out of the comparison below.
        std::map<std::string, ino_t> inodes;
        for (const auto& f : target.files) inodes[f.path] = test::inode_of(live / f.path);
        const auto before = test::folder_files(live);

        Reply r = c.install("maps", std::string(row.mode));
        ASSERT_TRUE(r.ok) << r.payload;
        json report = InstallCore::body(r);
        EXPECT_EQ(report["downloadedFiles"], row.downloaded);
        EXPECT_EQ(report["reusedFiles"], row.reused);
        EXPECT_EQ(report["removedFiles"], row.removed);
        // Here the changed file and the added map both stay, because the marker already matches
        // the published version and no swap takes place.
        if (!row.changes) {
            EXPECT_EQ(report["upToDate"], true);
            EXPECT_EQ(test::folder_files(live), before);
            continue;
        }
        EXPECT_EQ(test::folder_files(live), test::pack_files(target));
        const auto& changed = file_of(target, "maps/cp_orvex (final).bsp");
        EXPECT_EQ(c.requests_for(target, changed).size(), 1u);
        std::uint64_t downloaded_bytes = 0;
        for (const auto& f : target.files) {
            // Whether a file was fetched is read from the CDN's requests, not from the report, so
            // the two can be checked against each other. An unfetched file must keep its inode,
            // which shows that it was linked into the new folder and not copied.
            const bool fetched = !c.requests_for(target, f).empty();
            if (fetched) downloaded_bytes += f.content.size();
            if (!fetched && inodes[f.path] != 0) {
                EXPECT_EQ(test::inode_of(live / f.path), inodes[f.path]) << f.path;
            }
        }
        EXPECT_EQ(report["downloadedBytes"], downloaded_bytes);
        EXPECT_EQ(read_local_pack(live)->version, target.version);
        EXPECT_FALSE(fs::exists(c.staging_dir("maps")));
        EXPECT_FALSE(fs::exists(c.old_dir("maps")));
    }
}

TEST(InstallTest, ChangedFilesAreFetchedWhileTheUnchangedOnesArePlaced) {
    InstallCore c;
    const PackSpec v1 = test::sample_pack();
    const fs::path live = c.enabled_dir("maps");
    test::write_pack(live, v1);
    const PackSpec v2 = c.publish(test::next_version(v1));
    const auto& added = file_of(v2, "maps/koth_new.bsp");
    // The first reused file is held at its link until the CDN has sent the new file.
    std::atomic<bool> held{false};
    std::atomic<bool> fetched_meanwhile{false};
    // Returning nullopt lets the call go ahead, while an errno would make it fail. For a link,
    // path is the source, so the test on the live folder picks out reused files, and exchange lets
    // only the first of them wait. If downloads began only after the placing, this wait would run
    // out and leave fetched_meanwhile false.
    c.core.fs().before = [&](const FsCall& call) -> std::optional<int> {
        if (call.op == FsOp::Link && call.path.string().starts_with(live.string()) && !held.exchange(true)) {
            fetched_meanwhile = test::wait_until(
                [&] { return c.cdn.body_bytes_sent(test::file_path(v2, added)) == added.content.size(); }, 10s);
        }
        return std::nullopt;
    };
    Reply r = c.install();
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_TRUE(held);
    EXPECT_TRUE(fetched_meanwhile);
    EXPECT_EQ(test::folder_files(live), test::pack_files(v2));
    // The records still come phase after phase.
    auto phases = c.phases();
    // Collapses repeats of every phase, unlike phase_runs, since only the order of the phases
    // matters here and not how often staging reports.
    phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
    EXPECT_EQ(phases, (std::vector<std::string>{"fetching", "planning", "staging", "downloading", "verifying",
                                                "installing", "done"}));
    const auto events = c.progress();
    const auto first_download = std::find_if(events.begin(), events.end(),
                                             [](const json& e) { return e["phase"] == "downloading"; });
    ASSERT_NE(first_download, events.end());
    // Totals cover the queued downloads alone: the added map and the changed one. The three reused
    // files don't count.
    EXPECT_EQ((*first_download)["filesTotal"], 2);
    EXPECT_EQ((*first_download)["bytesTotal"], added.content.size() + file_of(v2, "maps/cp_orvex (final).bsp").content.size());
}

TEST(InstallTest, AFetchThatFailsWhileFilesArePlacedStopsThePlacingAndIsTheReply) {
    InstallCore c;
    PackSpec v1 = test::sample_pack();
    // Two hundred more unchanged files give the placing enough work left for the failure to arrive
    // in the middle of it.
    for (int i = 0; i < 200; ++i) v1.files.push_back({fmt::format("materials/many/m{:03}.vmt", i), fmt::format("vmt {}", i)});
    const fs::path live = c.enabled_dir("maps");
    test::write_pack(live, v1);
    const PackSpec v2 = c.publish(test::next_version(v1));
    const auto& changed = file_of(v2, "maps/cp_orvex (final).bsp");
    // A first mismatch is retried, so both attempts need wrong bytes for the download to fail for
    // good.
    c.cdn.script(test::file_path(v2, changed), {CdnReply::wrong_bytes(), CdnReply::wrong_bytes()}, CdnReply{});
    const fs::path part = c.staging_dir("maps") / (changed.path + ".part");
    // Reused files wait at their link until the changed file has failed its
    // second check, and go on slowly after it, so the failure meets the placing.
    std::atomic<int> parts_removed{0};
    // Each failed check removes the partial file, so two successful unlinks mean that the second
    // attempt has been rejected as well.
    c.core.fs().after = [&](const FsCall& call, bool ok) {
        if (ok && call.op == FsOp::Unlink && call.path == part) ++parts_removed;
    };
    c.core.fs().before = [&](const FsCall& call) -> std::optional<int> {
        if (call.op == FsOp::Link && call.path.string().starts_with(live.string())) {
            // A wait that runs out fails the link with EIO, so the test ends with a different
            // message instead of hanging.
            if (!test::wait_until([&] { return parts_removed >= 2; }, 10s)) return EIO;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    };
    Reply r = c.install();
    ASSERT_FALSE(r.ok);
    // The reply must carry the download's own error, not one caused by stopping the placing.
    EXPECT_EQ(InstallCore::body(r)["message"], "checksum mismatch for maps/cp_orvex (final).bsp");
    EXPECT_EQ(c.phases().back(), "failed");
    EXPECT_EQ(final_events(c.phases()), 1u);
    // Placing only links out of the live folder, so a run that ends before the swap leaves the old
    // version complete.
    EXPECT_EQ(test::folder_files(live), test::pack_files(v1));
}

// The install call doesn't say where the pack lies. An update has to find it in the disabled
// folder and swap the new version in there, since creating the enabled folder would switch the
// pack on behind the player's back.
TEST(InstallTest, ADisabledPackIsUpdatedWhereItLies) {
    InstallCore c;
    const PackSpec v1 = test::sample_pack();
    test::write_pack(c.disabled_dir("maps"), v1);
    const PackSpec v2 = c.publish(test::next_version(v1));
    Reply r = c.install();
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(test::folder_files(c.disabled_dir("maps")), test::pack_files(v2));
    EXPECT_EQ(read_local_pack(c.disabled_dir("maps"))->version, "2.0.0");
    EXPECT_FALSE(fs::exists(c.enabled_dir("maps")));
}

TEST(InstallTest, ACancelDuringTheDownloadsStopsEverythingAndTheNextInstallResumes) {
    InstallCore c;
    const PackSpec pack = c.publish(test::larger_pack());
    const auto& big = file_of(pack, "maps/big_orvex.bsp");
    const std::string big_path = test::file_path(pack, big);
    // Only the first request for the big file is slowed down, so that the cancel can catch it half
    // sent. The resumed request gets a plain reply.
    c.cdn.script(big_path, {CdnReply::slow(32 * 1024, 40ms)}, CdnReply{});

    // File work after the final record would be work of a run that outlived its key.
    std::atomic<bool> finished{false};
    std::atomic<int> calls_after_final{0};
    c.core.fs().before = [&](const FsCall&) -> std::optional<int> {
        if (finished) ++calls_after_final;
        return std::nullopt;
    };
    c.core.events().on_emit = [&](const test::RecordingEvents::Event& e) {
        if (e.payload["phase"] == "cancelled") finished = true;
    };
    // The install blocks until its reply, so it needs its own thread while this one cancels. With
    // std::launch::async the future's destructor waits for the run, so an assertion that returns
    // early doesn't destroy the core and the hooks' variables under it.
    auto running = std::async(std::launch::async, [&] { return c.install(); });
    auto small_files_staged = [&] {
        for (const auto& f : pack.files)
            if (f.path != big.path && !fs::exists(c.staging_dir("maps") / f.path)) return false;
        return true;
    };
    // Waits for both conditions, so that the cancel meets exactly one unfinished file. Without the
    // second one a small file might still be on its way, and the next run would send more than one
    // request.
    ASSERT_TRUE(test::wait_until([&] { return c.cdn.body_bytes_sent(big_path) >= 512 * 1024 && small_files_staged(); }));
    Reply cancel = c.core.call("cancel_content_operation", {{"key", "maps"}});
    EXPECT_EQ(cancel.payload, "true");
    Reply r = running.get();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(InstallCore::body(r)["code"], "CANCELLED");
    EXPECT_EQ(c.phases().back(), "cancelled");
    EXPECT_EQ(final_events(c.phases()), 1u);
    EXPECT_EQ(c.log_lines_with("content maps: cancelled").size(), 1u);
    // Gives a leftover worker time to touch the file system and be counted.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls_after_final, 0);
    c.core.fs().before = nullptr;

    // Nothing live; the finished files and the half file wait in the staging folder.
    EXPECT_FALSE(fs::exists(c.enabled_dir("maps")));
    const fs::path part = c.staging_dir("maps") / (big.path + ".part");
    ASSERT_TRUE(fs::exists(part));
    // The size on disk is the truth for the resume, not the number of bytes the CDN sent, because
    // some of those may not have been written when the cancel came.
    const std::uint64_t kept = fs::file_size(part);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, big.content.size());
    std::set<std::string> finished_files;
    for (const auto& f : pack.files)
        if (f.path != big.path && fs::exists(c.staging_dir("maps") / f.path)) finished_files.insert(f.path);
    EXPECT_EQ(finished_files.size(), pack.files.size() - 1) << "the small files finished before the cancel";

    c.cdn.clear_requests();
    c.core.events().on_emit = nullptr;
    // Progress records pile up over both runs, so the second run's records start at this index.
    const std::size_t events_before = c.progress().size();
    Reply again = c.install();
    ASSERT_TRUE(again.ok) << again.payload;
    EXPECT_EQ(InstallCore::body(again)["downloadedFiles"], pack.files.size() - finished_files.size());
    EXPECT_EQ(test::folder_files(c.enabled_dir("maps")), test::pack_files(pack));
    auto requests = c.cdn.requests();
    ASSERT_EQ(requests.size(), 1u) << "only what was missing is fetched";
    EXPECT_EQ(requests[0].path, big_path);
    // The range starts at the first byte that is not on disk. With 524288 bytes kept the header
    // reads "bytes=524288-", and the CDN sends only the big file's size less 524288.
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(c.cdn.body_bytes_sent(), big.content.size() - kept);
    // The ticker of the second run counts only what was queued.
    const auto events = c.progress();
    for (std::size_t i = events_before; i < events.size(); ++i) {
        const json& e = events[i];
        if (e["phase"] != "downloading") continue;
        EXPECT_EQ(e["filesTotal"], 1);
        // The total is the whole size of the file, not just the part still to fetch, although the
        // first bytes were already on disk.
        EXPECT_EQ(e["bytesTotal"], big.content.size());
        break;
    }
}

TEST(InstallTest, AFailedSwapPutsThePreviousVersionBack) {
    for (bool rollback_fails : {false, true}) {
        SCOPED_TRACE(rollback_fails ? "the rollback fails too" : "the rollback succeeds");
        InstallCore c;
        const PackSpec v1 = test::sample_pack();
        const fs::path live = c.enabled_dir("maps");
        test::write_pack(live, v1);
        const PackSpec v2 = c.publish(test::next_version(v1));
        const fs::path staging = c.staging_dir("maps");
        const fs::path old = c.old_dir("maps");
        // The swap is live to old, then staging to live, and the rollback is old to live. The path
        // given here is the source of a rename, so the first condition blocks the second step and
        // the other one blocks the rollback.
        c.core.fs().before = [&](const FsCall& call) -> std::optional<int> {
            if (call.op != FsOp::RenameNoReplace) return std::nullopt;
            if (call.path == staging) return EBUSY;  // the game holds the folder
            if (rollback_fails && call.path == old) return EIO;
            return std::nullopt;
        };
        Reply r = c.install();
        ASSERT_FALSE(r.ok);
        json error = InstallCore::body(r);
        // The error of the swap is what gets reported, even when the rollback fails after it. The
        // second failure shows only in the log.
        EXPECT_EQ(error["code"], "IN_USE");
        EXPECT_NE(error["message"].get<std::string>().find(staging.string()), std::string::npos);
        // The count is 6 in both rounds, so the EIO of the rollback is not waited out as the EBUSY
        // is.
        EXPECT_EQ(c.core.fs().sleeps().size(), 6u) << "a busy folder is waited out first";
        EXPECT_EQ(c.phases().back(), "failed");
        EXPECT_EQ(c.progress().back()["message"], error["message"]);
        EXPECT_EQ(c.log_lines_with("rollback failed: ").size(), rollback_fails ? 1u : 0u);
        // The new version stays staged for the next try.
        EXPECT_EQ(test::folder_files(staging), test::pack_files(v2));
        if (!rollback_fails) {
            EXPECT_EQ(test::folder_files(live), test::pack_files(v1));
            EXPECT_FALSE(fs::exists(old));
        } else {
            // With the rollback failed there is no live folder, and the old folder holds the only
            // installed copy. The next run has to move it back before anything may clear that
            // folder.
            EXPECT_FALSE(fs::exists(live));
            EXPECT_EQ(test::folder_files(old), test::pack_files(v1));
        }

        // The next run recovers what is needed and fetches nothing again.
        c.core.fs().before = nullptr;
        c.cdn.clear_requests();
        Reply again = c.install();
        ASSERT_TRUE(again.ok) << again.payload;
        // Nothing counts as downloaded, because the files fetched by the failed run are still
        // complete in the staging folder.
        EXPECT_EQ(InstallCore::body(again)["downloadedFiles"], 0);
        EXPECT_TRUE(c.cdn.requests().empty());
        EXPECT_EQ(test::folder_files(live), test::pack_files(v2));
        EXPECT_EQ(c.log_lines_with("from an interrupted update").size(), rollback_fails ? 1u : 0u);
        EXPECT_FALSE(fs::exists(old));
    }
}

TEST(InstallTest, TheStagedVersionReachesTheDiskInOneFlushOfTheVolumeBeforeTheSwap) {
    InstallCore c;
    const PackSpec v1 = test::sample_pack();
    const fs::path live = c.enabled_dir("maps");
    test::write_pack(live, v1);
    const PackSpec v2 = c.publish(test::next_version(v1));
    std::mutex m;
    std::vector<std::string> steps;
    c.core.fs().after = [&](const FsCall& call, bool ok) {
        // Downloads and placing run at the same time, so the hook can be entered from several
        // threads, and the list of steps needs the lock.
        std::lock_guard l(m);
        if (!ok) return;
        const fs::path staging = c.staging_dir("maps");
        // A downloaded file shows up as an open inside the staging folder, a reused one as a link
        // whose target is there. The added slash keeps the staging folder itself out, as opening
        // that is the separate "volume opened" step.
        const bool staged = (call.op == FsOp::Open || call.op == FsOp::Link) &&
                            (call.op == FsOp::Link ? call.target : call.path).native().starts_with(staging.native() + "/");
        if (call.op == FsOp::Fsync) steps.push_back("fsync");
        if (call.op == FsOp::SyncVolume) steps.push_back("syncfs");
        if (call.op == FsOp::Open && call.path == staging) steps.push_back("volume opened");
        // Only the first staged file is noted. The order of the rest varies from run to run, and
        // what matters is that the volume was opened before any of them.
        if (staged && std::ranges::find(steps, "file staged") == steps.end()) steps.push_back("file staged");
        if (call.op == FsOp::Open && call.path.filename() == ".orvex-pack.json.tmp") steps.push_back("marker");
        if (call.op == FsOp::RenameNoReplace && call.path == live) steps.push_back("set aside");
        if (call.op == FsOp::RenameNoReplace && call.path == c.staging_dir("maps")) steps.push_back("moved in");
    };
    Reply r = c.install();
    ASSERT_TRUE(r.ok) << r.payload;
    // Makes sure the run had both kinds of files, two downloaded and three linked, so the single
    // fsync before the swap says something about each kind.
    ASSERT_EQ(InstallCore::body(r)["downloadedFiles"], 2);
    // No downloaded or linked file is flushed on its own; the marker is, before
    // its rename, then the whole volume once, before anything is moved, and the
    // two folders the swap changed once it is done. The volume's handle is opened
    // before any file is staged: its flush reports only the write-back errors
    // that came after the handle was opened.
    EXPECT_EQ(steps, (std::vector<std::string>{"volume opened", "file staged", "marker", "fsync", "syncfs", "set aside",
                                               "moved in", "fsync", "fsync"}));

    // A flush that fails (a write-back error of the volume) fails the install
    // before the swap: the live version stays, the staged one waits for the next try.
    InstallCore f;
    test::write_pack(f.enabled_dir("maps"), v1);
    const PackSpec again = f.publish(test::next_version(v1));
    // Only the flush of the volume fails, so staging completes and the run stops at the last step
    // before the first rename.
    f.core.fs().before = [](const FsCall& call) -> std::optional<int> {
        return call.op == FsOp::SyncVolume ? std::optional<int>(EIO) : std::nullopt;
    };
    Reply failed = f.install();
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(InstallCore::body(failed)["code"], "IO");
    EXPECT_EQ(f.phases().back(), "failed");
    EXPECT_EQ(test::folder_files(f.enabled_dir("maps")), test::pack_files(v1));
    EXPECT_EQ(read_local_pack(f.enabled_dir("maps"))->version, "1.0.0");
    EXPECT_EQ(test::folder_files(f.staging_dir("maps")), test::pack_files(again));
    f.core.fs().before = nullptr;
    f.cdn.clear_requests();
    Reply retried = f.install();
    ASSERT_TRUE(retried.ok) << retried.payload;
    // The staged files are picked up as they are: a failed flush doesn't make the next run fetch
    // them again.
    EXPECT_EQ(InstallCore::body(retried)["downloadedFiles"], 0);
    EXPECT_EQ(test::folder_files(f.enabled_dir("maps")), test::pack_files(again));
}

TEST(InstallTest, AnInterruptedSwapIsRecoveredAndItsStagedVersionUsed) {
    InstallCore c;
    const PackSpec v1 = test::sample_pack();
    // The state a stop between the two renames leaves behind: the first version set aside, the
    // second one fully staged, and no live folder.
    test::write_pack(c.old_dir("maps"), v1);
    const PackSpec v2 = c.publish(test::next_version(v1));
    test::write_pack(c.staging_dir("maps"), v2, false);
    Reply r = c.install();
    ASSERT_TRUE(r.ok) << r.payload;
    // The five files of the new version are all there, yet only 3 count as reused. The added and
    // the changed one came from the staging folder, which is neither a download nor a reuse of the
    // installed version. The 1 removed is the file the new version drops.
    EXPECT_EQ(r.payload, report_text(v2, 0, 0, 3, 1, false));
    // Staging reports 0 of 3, then 3 of 3; with nothing to fetch the ticker still
    // reports once, every counter 0.
    EXPECT_EQ(phase_runs(c.phases()), (std::vector<std::string>{"fetching", "planning", "staging", "staging",
                                                                "downloading", "verifying", "installing", "done"}));
    EXPECT_EQ(c.progress()[3]["filesDone"], 3);
    EXPECT_EQ(c.progress()[3]["filesTotal"], 3);
    // The loop accepts any number of ticker records but wants each to equal a new one, so no total
    // may be left over from the staged files.
    for (const json& e : c.progress()) {
        if (e["phase"] == "downloading") {
            EXPECT_EQ(e, content_progress_json(new_content_progress("maps", ContentPhase::Downloading)));
        }
    }
    EXPECT_EQ(c.log_lines_with("recovering " + c.enabled_dir("maps").string() + " from an interrupted update").size(), 1u);
    EXPECT_EQ(test::folder_files(c.enabled_dir("maps")), test::pack_files(v2));
    EXPECT_TRUE(c.cdn.requests().empty());
    EXPECT_FALSE(fs::exists(c.old_dir("maps")));
}

TEST(InstallTest, FreeSpaceMustCoverTheNewFilesAndTheMargin) {
    constexpr std::uint64_t kMargin = 64ull * 1024 * 1024;
    struct Case {
        const char* name;
        bool links;
        bool one_short;
    };
    // The limit is tested from both sides: exactly the needed bytes must pass and one byte fewer
    // must be refused. It is done with links, which take no space for reused files, and without
    // them, when those files are copied and need room too.
    for (const Case& row : {Case{"exactly enough", true, false}, Case{"one byte short", true, true},
                            Case{"copies: exactly enough", false, false}, Case{"copies: one byte short", false, true}}) {
        SCOPED_TRACE(row.name);
        InstallCore c;
        const PackSpec v1 = test::sample_pack();
        test::write_pack(c.enabled_dir("maps"), v1);
        const PackSpec v2 = c.publish(test::next_version(v1));
        std::uint64_t need = 0, reused = 0;
        for (const auto& f : v2.files) {
            bool same = false;
            // A file counts as reused only when both path and content match. A changed file counts
            // with its full new size, because the old copy stays on disk until the swap is over.
            for (const auto& g : v1.files) same = same || (g.path == f.path && g.content == f.content);
            (same ? reused : need) += f.content.size();
        }
        if (!row.links) {
            need += reused;
            // EXDEV is what link() returns across file systems, so this forces the fallback to
            // copying.
            c.core.fs().before = [](const FsCall& call) -> std::optional<int> {
                return call.op == FsOp::Link ? std::optional<int>(EXDEV) : std::nullopt;
            };
        }
        const std::uint64_t needed = need + kMargin;
        c.core.fs().free_bytes = row.one_short ? needed - 1 : needed;
        Reply r = c.install();
        if (!row.one_short) {
            ASSERT_TRUE(r.ok) << r.payload;
            EXPECT_EQ(test::folder_files(c.enabled_dir("maps")), test::pack_files(v2));
            continue;
        }
        ASSERT_FALSE(r.ok);
        // With 1000 bytes of new files, needed would be 67109864, and the message would give
        // 67109863 as available.
        EXPECT_EQ(r.payload, json({{"code", "DISK_SPACE"},
                                   {"message", fmt::format("not enough disk space: {} bytes needed, {} available",
                                                           needed, needed - 1)}})
                                 .dump());
        EXPECT_TRUE(c.cdn.requests().empty()) << "refused before any download";
        EXPECT_EQ(c.phases().back(), "failed");
        EXPECT_EQ(test::folder_files(c.enabled_dir("maps")), test::pack_files(v1));
    }
}

TEST(InstallTest, LeftoversOfTheWrongTypeInTheStagingFolderAreCleared) {
    InstallCore c;
    const PackSpec pack = c.publish(test::sample_pack());
    const fs::path staging = c.staging_dir("maps");
    // Each leftover blocks one path the pack needs: a file in place of a folder, a folder in place
    // of a file, and a folder where a partial download is written.
    test::write_file(staging / "maps", "a file where a folder is needed");
    test::write_file(staging / "readme.txt/inner/x", "a folder where a file is needed");
    fs::create_directories(staging / "materials/Walls/brick_01.vtf.part");
    test::write_file(c.core.home() / "outside/keep.wav", "not the pack's");
    // A linked folder is the delicate case: following it would write the pack's sounds outside the
    // staging folder, or delete keep.wav while clearing. The link itself has to go and its target
    // has to stay as it was.
    fs::create_directory_symlink(c.core.home() / "outside", staging / "sound");
    Reply r = c.install();
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(test::folder_files(c.enabled_dir("maps")), test::pack_files(pack));
    EXPECT_EQ(test::folder_files(c.core.home() / "outside"),
              (std::map<std::string, std::string>{{"keep.wav", "not the pack's"}}));

    // The folder above the staging folder as a file, and a file where the
    // previous version is set aside during the swap.
    InstallCore d;
    const PackSpec v1 = test::sample_pack();
    test::write_pack(d.enabled_dir("maps"), v1);
    const PackSpec v2 = d.publish(test::next_version(v1));
    test::write_file(d.tf / "orvex_staging/packs", "in the way");
    Reply second = d.install();
    ASSERT_TRUE(second.ok) << second.payload;
    EXPECT_EQ(test::folder_files(d.enabled_dir("maps")), test::pack_files(v2));
    // The live version is set aside by a rename that doesn't replace, so a file at that path would
    // stop the swap unless it is cleared first.
    test::write_file(d.old_dir("maps"), "in the way");
    // Publishing the first version again makes it differ from the installed second one, so a real
    // swap takes place and meets the file in the way.
    d.publish(v1);
    Reply third = d.install();
    ASSERT_TRUE(third.ok) << third.payload;
    EXPECT_EQ(test::folder_files(d.enabled_dir("maps")), test::pack_files(v1));
    EXPECT_FALSE(fs::exists(d.old_dir("maps")));
}

// Reusing a symlink would leave the new version depending on a file outside the pack. The marker
// still lists the map as unchanged, so the link is only found when the file is placed, and the map
// is then moved over to the downloads.
TEST(InstallTest, ALinkInTheOldPackIsNeverCarriedIntoTheNewOne) {
    InstallCore c;
    const PackSpec v1 = test::sample_pack();
    const fs::path live = c.enabled_dir("maps");
    test::write_pack(live, v1);
    const auto& map = file_of(v1, "maps/pl_orvex.bsp");
    const fs::path outside = c.core.home() / "outside.bsp";
    test::write_file(outside, map.content);  // the right bytes, but not in the pack
    fs::remove(live / map.path);
    fs::create_symlink(outside, live / map.path);
    const PackSpec v2 = c.publish(test::next_version(v1));
    Reply r = c.install();
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(test::folder_files(live), test::pack_files(v2));
    // symlink_status doesn't follow links. A plain is_regular_file on the path would also accept a
    // link to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(live / map.path)));
    EXPECT_EQ(c.requests_for(v2, file_of(v2, map.path)).size(), 1u);
    EXPECT_EQ(c.log_lines_with("re-downloading maps/pl_orvex.bsp (").size(), 1u);
    // The download must replace the link and not write through it.
    EXPECT_EQ(test::read_text(outside), map.content);
}

TEST(InstallTest, AFileWithTheRightSizeButOtherBytesIsFetchedAgain) {
    // The size alone proves nothing: a copy is used only when its SHA-256 matches.
    for (bool staged : {true, false}) {
        SCOPED_TRACE(staged ? "left complete in the staging folder by an earlier run" : "installed, and kept by an update");
        InstallCore c;
        const PackSpec v1 = test::sample_pack();
        const auto& map = file_of(v1, "maps/pl_orvex.bsp");  // the same in both versions
        std::string altered = map.content;
        // One bit is flipped in the middle, so the length stays right and only the digest can tell
        // the copies apart.
        altered[map.content.size() / 2] ^= 1;
        PackSpec target;
        if (staged) {
            target = c.publish(v1);
            test::write_file(c.staging_dir("maps") / map.path, altered);
        } else {
            test::write_pack(c.enabled_dir("maps"), v1);
            test::write_file(c.enabled_dir("maps") / map.path, altered);
            // The installed copy needs a new version to be looked at. With the same one published,
            // the install would trust the marker and never open the file.
            target = c.publish(test::next_version(v1));
        }
        Reply r = c.install();
        ASSERT_TRUE(r.ok) << r.payload;
        EXPECT_EQ(c.requests_for(target, file_of(target, map.path)).size(), 1u);
        EXPECT_EQ(test::folder_files(c.enabled_dir("maps")), test::pack_files(target));
    }
}

TEST(InstallTest, ACorruptedFileFromTheCdnLeavesTheInstalledPackAsItWas) {
    InstallCore c;
    const PackSpec v1 = test::sample_pack();
    test::write_pack(c.enabled_dir("maps"), v1);
    const PackSpec v2 = c.publish(test::next_version(v1));
    const auto& changed = file_of(v2, "maps/cp_orvex (final).bsp");
    // A third request would get the right bytes and the install would succeed, so the failure
    // shows that the run gives up after the second mismatch.
    c.cdn.script(test::file_path(v2, changed), {CdnReply::wrong_bytes(), CdnReply::wrong_bytes()}, CdnReply{});
    Reply r = c.install();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(InstallCore::body(r)["message"], "checksum mismatch for maps/cp_orvex (final).bsp");
    auto requests = c.requests_for(v2, changed);
    ASSERT_EQ(requests.size(), 2u);
    // The retry asks caches on the way for a fresh copy, since a damaged one stored there would
    // only fail the check again.
    EXPECT_EQ(requests[1].header("Cache-Control"), "no-cache");
    EXPECT_EQ(test::folder_files(c.enabled_dir("maps")), test::pack_files(v1));
    EXPECT_EQ(read_local_pack(c.enabled_dir("maps"))->version, "1.0.0");
    EXPECT_EQ(c.phases().back(), "failed");
}

TEST(InstallTest, RefusalsComeBeforeAnyRecord) {
    InstallCore c;
    c.publish(test::sample_pack());
    // One key for each way to be refused: a capital letter, no characters at all and an
    // underscore.
    for (const char* key : {"Maps", "", "a_b"}) {
        Reply r = c.install(key);
        EXPECT_EQ(r.payload, R"({"code":"INVALID","message":"invalid input: invalid pack key"})") << key;
    }
    {
        // Holds the key an install of this pack needs. The inner scope lets go of it at its end;
        // otherwise the later calls would be answered with BUSY too.
        auto held = begin_operation(*c.core.app().state, "content:maps");
        ASSERT_TRUE(held);
        Reply r = c.install();
        EXPECT_EQ(r.payload, R"({"code":"BUSY","message":"an operation on the maps pack is already in progress"})");
    }
    // A refused call must leave neither a progress record nor a log line, or it would look like a
    // run that started and never ended.
    EXPECT_TRUE(c.progress().empty());
    EXPECT_TRUE(c.log_lines_with("content maps").empty());

    Reply bad_mode = c.core.call("install_content_pack", {{"key", "maps"}, {"mode", "fix"}});
    EXPECT_EQ(bad_mode.payload,
              json("command install_content_pack: invalid argument `mode`: unknown variant `fix`, expected `install` or "
                   "`repair`")
                  .dump());
    Reply no_key = c.core.call("install_content_pack", json::object());
    EXPECT_FALSE(no_key.ok);
    EXPECT_TRUE(c.progress().empty());
    // A null mode counts as a missing one and means install. The single "Install started" line
    // over the whole log also shows that the calls refused before it never got that far.
    Reply null_mode = c.core.call("install_content_pack", {{"key", "maps"}, {"mode", nullptr}});
    EXPECT_TRUE(null_mode.ok) << null_mode.payload;
    EXPECT_EQ(c.log_lines_with("content maps: Install started").size(), 1u);
}

TEST(InstallTest, OneDownloadAtATimeGoesInQueueOrder) {
    // A setting of 0 must still download, one file at a time just like 1, instead of starting no
    // worker and waiting for ever.
    for (std::uint8_t concurrency : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(concurrency));
        InstallCore c;
        const PackSpec pack = c.publish(test::larger_pack());
        c.set_concurrency(concurrency);
        Reply r = c.install();
        ASSERT_TRUE(r.ok) << r.payload;
        std::vector<std::string> order;
        for (const auto& req : c.cdn.requests()) order.push_back(req.path);
        std::vector<std::string> expected;
        for (const auto& f : pack.files) expected.push_back(test::file_path(pack, f));
        // The order of requests is fixed only because one download ends before the next begins. It
        // must follow the order of the pack's files, large ones included.
        EXPECT_EQ(order, expected);
    }
}

}  // namespace
}  // namespace orvex
