#include "content/install.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "app/app.hpp"
#include "app/tf2_resolver.hpp"
#include "content/download.hpp"
#include "content/file_reuse.hpp"
#include "content/install_plan.hpp"
#include "content/local_pack.hpp"
#include "content/manifest_fetch.hpp"
#include "content/pack_paths.hpp"
#include "content/pack_prune.hpp"
#include "content/pack_scan.hpp"
#include "content/pack_swap.hpp"
#include "content/progress.hpp"
#include "content/progress_ticker.hpp"
#include "content/staged_paths.hpp"
#include "core/cpu_count.hpp"
#include "core/fan_out.hpp"
#include "core/file_hash.hpp"
#include "core/operations.hpp"
#include "core/saturating.hpp"
#include "platform/flush_ahead.hpp"
#include "platform/no_follow.hpp"
#include "service/error_replies.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {

std::string_view install_mode_name(InstallMode mode) { return mode == InstallMode::Repair ? "Repair" : "Install"; }

std::optional<InstallMode> parse_install_mode(std::string_view text) {
    if (text == "install") return InstallMode::Install;
    if (text == "repair") return InstallMode::Repair;
    return std::nullopt;
}

nlohmann::ordered_json install_report_json(const InstallReport& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["key"] = r.key;
    j["version"] = r.version;
    j["downloadedFiles"] = r.downloadedFiles;
    j["downloadedBytes"] = r.downloadedBytes;
    j["reusedFiles"] = r.reusedFiles;
    j["removedFiles"] = r.removedFiles;
    j["upToDate"] = r.upToDate;
    return j;
}

namespace {

// Staged bytes between two early flushes of the staging volume. On a disk that
// caches writes, each flush waits for what it holds; small steps keep that wait
// short and the disk busy while the rest is fetched, so the checked flush before
// the swap finds little left. Each flush also commits the journal, which the
// downloads' creates and renames wait for, so steps too small cost more than they
// spread (on a pack of 5,000 small files, 16 MiB did best of steps from 2 to 32).
constexpr std::uint64_t kStagingFlushStep = 16ull << 20;

// Space kept free beyond what the new files need.
constexpr std::uint64_t kSpaceMargin = 64ull * 1024 * 1024;
// Reused files are hashed at least this many at a time, whatever the download
// concurrency, and up to one per usable processor.
constexpr std::size_t kMinReuseHashers = 4;
constexpr std::size_t kMaxReuseHashers = 16;
// Steps under way per hasher: a step places its file (a link, which can wait on
// the disk) before it needs a hasher, so the placing of some overlaps with the
// hashing of others.
constexpr std::size_t kReuseStepsPerHasher = 2;

std::size_t reuse_hashers() { return std::clamp(usable_cpu_count(), kMinReuseHashers, kMaxReuseHashers); }
// Staging steps reach the page at most this often (the last one always does).
constexpr auto kStagingEventGap = std::chrono::milliseconds(200);

std::uint64_t total_size(const std::vector<ManifestFile>& files) {
    std::uint64_t total = 0;
    for (const ManifestFile& f : files) total = saturating_add(total, f.size);
    return total;
}

class InstallRun {
public:
    InstallRun(App& app, std::string_view key, InstallMode mode, const CancelToken& cancel,
               ContentProgressReporter& progress)
        : app_(app), fs_(*app.platform.fs), key_(key), mode_(mode), cancel_(cancel), progress_(progress) {}

    Result<InstallReport> run();

private:
    void emit(ContentPhase phase) { progress_.begin(new_content_progress(key_, phase)); }

    Result<std::vector<LocalFile>> local_files(const std::filesystem::path& target,
                                               const std::optional<LocalPack>& marker);
    Result<std::vector<ManifestFile>> queue_downloads(const InstallPlan& plan);
    Status check_free_space(const std::vector<ManifestFile>& queue, const InstallPlan& plan);
    Result<std::vector<ManifestFile>> stage_reused_files(const InstallPlan& plan, const std::filesystem::path& live,
                                                         const CancelToken& stage);
    Status stage_files(const InstallPlan& plan, const std::filesystem::path& live,
                       const std::vector<ManifestFile>& queue, InstallReport& report);
    Status check_staged_lengths();
    // The length check, the prune, the new marker and the flush of the volume.
    Status finish_staging();

    App& app_;
    FileSystem& fs_;
    std::string key_;
    InstallMode mode_;
    const CancelToken& cancel_;
    ContentProgressReporter& progress_;
    Manifest manifest_;
    PackPaths paths_;
    UniqueFd volume_;  // the staging folder, for the flush of its volume
    std::optional<FlushAhead> flush_ahead_;  // flushes the staged bytes while more are fetched
};

Result<std::vector<LocalFile>> InstallRun::local_files(const std::filesystem::path& target,
                                                       const std::optional<LocalPack>& marker) {
    if (mode_ == InstallMode::Install && marker && marker->key == key_) return marker->files;
    return scan_pack_files(app_, key_, target, cancel_);
}

Result<std::vector<ManifestFile>> InstallRun::queue_downloads(const InstallPlan& plan) {
    std::vector<ManifestFile> queue;
    FileHasher hasher;
    for (const ManifestFile& entry : plan.download) {
        // Checking what an earlier run staged may read gigabytes: a cancel is seen between files.
        if (cancel_.is_cancelled()) return fail(err::Cancelled{});
        // Whatever an earlier run left in the way is cleared first; a file it
        // finished and that is still correct is not fetched again.
        auto staged = prepare_staged_path(fs_, paths_.staging, entry.path);
        if (!staged) return fail(staged.error());
        if (!staged_file_is_valid(*staged, entry, hasher)) queue.push_back(entry);
    }
    return queue;
}

Status InstallRun::check_free_space(const std::vector<ManifestFile>& queue, const InstallPlan& plan) {
    const bool links = probe_hard_links(fs_, paths_.staging);
    std::uint64_t need = total_size(queue);
    // Linked files take no space; copies do.
    if (!links) need = saturating_add(need, total_size(plan.reuse));
    const std::uint64_t needed = saturating_add(need, kSpaceMargin);
    auto available = fs_.free_space(paths_.staging);
    if (!available) return fail(err::Io{std::move(available.error())});
    if (*available < needed) return fail(err::DiskSpace{needed, *available});
    return {};
}

Result<std::vector<ManifestFile>> InstallRun::stage_reused_files(const InstallPlan& plan,
                                                                 const std::filesystem::path& live,
                                                                 const CancelToken& stage_token) {
    const std::size_t total = plan.reuse.size();
    ContentProgress start = new_content_progress(key_, ContentPhase::Staging);
    start.filesTotal = total;
    progress_.begin(start);

    std::vector<ReuseOutcome> outcomes(total, ReuseOutcome::Reused);
    std::vector<ManifestFile> handed_back;
    std::size_t processed = 0;
    HasherShelf hashers(reuse_hashers());
    const ReuseFolders folders(live, paths_.staging);
    Status staged = fan_out(
        app_.tasks, total, reuse_hashers() * kReuseStepsPerHasher, stage_token,
        [&](std::size_t i, const CancelToken& stage) -> Status {
            auto outcome = stage_reused_file(app_, plan.reuse[i], folders, stage, hashers);
            if (!outcome) return fail(outcome.error());
            outcomes[i] = *outcome;
            return {};
        },
        // One call at a time, in the order the steps finish.
        [&](std::size_t i, const Status& outcome) {
            if (outcome && outcomes[i] == ReuseOutcome::DownloadInstead) handed_back.push_back(plan.reuse[i]);
            ++processed;
            progress_.step(processed, processed == total, [&] {
                ContentProgress p = new_content_progress(key_, ContentPhase::Staging);
                p.filesDone = processed;
                p.filesTotal = total;
                return p;
            });
        });
    if (!staged) return fail(staged.error());
    return handed_back;
}

// The downloads of one run, from the staging folder's point of view: each file
// into its place, at most `limit` at a time, counted in shared counters.
class Downloads {
public:
    Downloads(App& app, const std::filesystem::path& staging, FlushAhead& flush_ahead)
        : tools_(download_tools(app)), client_(app.state->download_client), staging_(staging), tasks_(app.tasks) {
        tools_.flush_ahead = &flush_ahead;
        auto settings = app.state->settings.read();
        limit_ = settings->concurrency == 0 ? 1 : settings->concurrency;
    }

    const std::shared_ptr<DownloadCounters>& counters() const { return counters_; }

    Status run(const std::vector<ManifestFile>& queue, const CancelToken& stage) {
        return fan_out(tasks_, queue.size(), limit_, stage, [&](std::size_t i, const CancelToken& item) -> Status {
            auto dest = join_manifest_path(staging_, queue[i].path);
            if (!dest) return fail(dest.error());
            return download_file(tools_, client_, queue[i], *dest, *counters_, item);
        });
    }

private:
    DownloadTools tools_;
    std::shared_ptr<const HttpClient> client_;
    std::filesystem::path staging_;
    TaskPool& tasks_;
    std::size_t limit_ = 1;
    std::shared_ptr<DownloadCounters> counters_ = std::make_shared<DownloadCounters>();
};

struct CancelOnStop {
    CancelToken token;
    void operator()() const { token.cancel(); }
};

// Places the reused files and fetches the queued ones. The queued downloads
// start at once and run beside the reuse steps, so an update waits for the
// longer of hashing the reused files and fetching the changed ones, not for
// both; files handed back by the reuse steps are fetched after them. The
// "downloading" records start once every reuse step has ended, so the phases
// still come one after the other. The first failure of either side stops both.
Status InstallRun::stage_files(const InstallPlan& plan, const std::filesystem::path& live,
                               const std::vector<ManifestFile>& queue, InstallReport& report) {
    CancelToken stage;
    std::stop_callback link(cancel_.stop_token(), CancelOnStop{stage});
    Downloads downloads(app_, paths_.staging, *flush_ahead_);
    PoolJob queued(app_.tasks, [&]() -> Status {
        Status fetched = downloads.run(queue, stage);
        if (!fetched) stage.cancel();
        return fetched;
    });

    auto handed_back = stage_reused_files(plan, live, stage);
    if (!handed_back) {
        stage.cancel();
        // A failed download is what stopped the reuse steps, unless they failed first.
        Status fetched = queued.wait();
        if (!fetched && !fetched.error().is<err::Cancelled>() && handed_back.error().is<err::Cancelled>())
            return fail(fetched.error());
        return fail(handed_back.error());
    }
    // The queue is read by the running downloads: it stays as it is until they end.
    report.reusedFiles = plan.reuse.size() - handed_back->size();
    report.downloadedFiles = queue.size() + handed_back->size();
    report.downloadedBytes = saturating_add(total_size(queue), total_size(*handed_back));

    ProgressTicker ticker = ProgressTicker::start(
        app_, TickerJob{key_, downloads.counters(), report.downloadedBytes, report.downloadedFiles},
        [this](const ContentProgress& p) { progress_.send_paced(p); });
    Status fetched = queued.wait();
    if (fetched) fetched = downloads.run(*handed_back, stage);
    // Stopped and ended before the next phase, so no "downloading" record follows it.
    ticker.stop();
    return fetched;
}

Status InstallRun::check_staged_lengths() {
    for (const ManifestFile& file : manifest_.files) ORVEX_TRY(join_manifest_path(paths_.staging, file.path));
    auto root = open_folder_at(AT_FDCWD, paths_.staging);
    if (!root) return fail(err::Io{std::move(root.error())});
    // Every digest was checked once already (downloaded, found valid, or linked
    // and hashed); here only that each file is still a regular file of its size.
    // The files are looked at side by side; the first wrong one in manifest order
    // is the error.
    const std::vector<ManifestFile>& files = manifest_.files;
    std::vector<char> wrong(files.size(), 0);
    ORVEX_TRY(fan_out(app_.tasks, files.size(), reuse_hashers(), CancelToken{},
                      [&](std::size_t i, const CancelToken&) -> Status {
                          auto st = stat_below(root->get(), files[i].path);
                          wrong[i] = !st || !S_ISREG(st->st_mode) ||
                                     static_cast<std::uint64_t>(st->st_size) != files[i].size;
                          return {};
                      }));
    for (std::size_t i = 0; i < files.size(); ++i)
        if (wrong[i]) return fail(err::Checksum{files[i].path});
    return {};
}

Status InstallRun::finish_staging() {
    std::unordered_set<std::string> keep;
    keep.reserve(manifest_.files.size());
    for (const ManifestFile& f : manifest_.files) keep.insert(f.path);
    // The prune and the making of the marker's text run beside the length check:
    // the prune removes only names the manifest lacks, which the check never looks at.
    PoolJob pruned(app_.tasks, [&] { return prune_pack_dir(fs_, paths_.staging, keep); });
    std::string marker;
    PoolJob written(app_.tasks, [&] {
        marker = marker_text(new_local_pack(manifest_, local_file_from_manifest(manifest_.files)));
        return Status{};
    });
    Status lengths = check_staged_lengths();
    Status pruning = pruned.wait();
    (void)written.wait();
    ORVEX_TRY(lengths);
    ORVEX_TRY(pruning);
    ORVEX_TRY(write_marker_text(fs_, paths_.staging, marker, MarkerFolderFlush::ByCaller));
    // Every file and folder of the staging tree (links, copies and downloads,
    // none of them flushed on its own) reaches the disk before the swap can make
    // it live: one flush of the volume, not one per file. On an error the swap
    // does not happen and the live version stays as it is.
    if (auto synced = fs_.sync_volume(volume_.get()); !synced) return fail(err::Io{std::move(synced.error())});
    return {};
}

Result<InstallReport> InstallRun::run() {
    emit(ContentPhase::Fetching);
    auto manifest = fetch_manifest(app_, key_);
    if (!manifest) return fail(manifest.error());
    manifest_ = std::move(*manifest);
    auto install = resolve_tf2_install(app_);
    if (!install) return fail(install.error());
    paths_ = pack_paths(*install, key_);
    ORVEX_TRY(recover_interrupted_update(app_, paths_));
    // A disabled pack is updated where it lies and stays disabled.
    const std::filesystem::path target = installed_pack_dir(paths_).dir;

    emit(ContentPhase::Planning);
    const std::optional<LocalPack> marker = read_local_pack(target);
    auto local = local_files(target, marker);
    if (!local) return fail(local.error());
    const InstallPlan plan = plan_install(manifest_.files, *local);
    if (cancel_.is_cancelled()) return fail(err::Cancelled{});

    InstallReport report{key_, manifest_.version, 0, 0, 0, plan.remove.size(), false};
    if (plan.download.empty() && plan.remove.empty() && is_real_folder(target)) {
        // Only the marker is written: a new installedAt, and the manifest's header.
        ORVEX_TRY(write_local_pack(fs_, target,
                                   new_local_pack(manifest_, local_file_from_manifest(manifest_.files))));
        report.reusedFiles = plan.reuse.size();
        report.upToDate = marker && marker->treeHash == manifest_.treeHash;
        return report;
    }

    ORVEX_TRY(make_staging_folder(fs_, paths_.staging));
    // Opened before the first staged byte is written: the flush of the volume
    // reports the write-back errors that came after its handle was opened, and
    // the staged files' write-back starts as each one is placed.
    auto volume = fs_.open(paths_.staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!volume) return fail(err::Io{std::move(volume.error())});
    volume_ = std::move(*volume);
    flush_ahead_.emplace(fs_, paths_.staging, kStagingFlushStep);
    auto queue = queue_downloads(plan);
    if (!queue) return fail(queue.error());
    ORVEX_TRY(check_free_space(*queue, plan));
    ORVEX_TRY(stage_files(plan, target, *queue, report));
    // The last fetched files go to the disk while the staged tree is checked and the marker written.
    flush_ahead_->finished();

    emit(ContentPhase::Verifying);
    ORVEX_TRY(finish_staging());
    // The last point a cancel takes effect: from here the run completes.
    if (cancel_.is_cancelled()) return fail(err::Cancelled{});

    emit(ContentPhase::Installing);
    const SwapFolders folders{paths_.staging, installed_pack_dir(paths_).dir, paths_.old};
    ORVEX_TRY(swap_in_staged_pack(app_, folders));
    return report;
}

void emit_final(App& app, std::string_view key, const Result<InstallReport>& result,
                ContentProgressReporter& progress) {
    ContentProgress last = final_content_progress(key, result ? nullptr : &result.error());
    if (result) {
        app.log.info(log_target("content"),
                     fmt::format("content {}: {} ({} files / {} bytes downloaded, {} reused)", key, result->version,
                                 result->downloadedFiles, result->downloadedBytes, result->reusedFiles));
        last.bytesDone = result->downloadedBytes;
        last.bytesTotal = result->downloadedBytes;
    } else if (result.error().is<err::Cancelled>()) {
        app.log.info(log_target("content"), fmt::format("content {}: cancelled", key));
    } else {
        app.log.error(log_target("content"), fmt::format("content {}: {}", key, message_for_log(result.error())));
    }
    progress.finish(last);
}

}  // namespace

Result<InstallReport> install_pack(App& app, std::string_view key, InstallMode mode) {
    if (!is_valid_pack_key(key)) return fail(invalid_input("invalid pack key"));
    auto guard = begin_operation(*app.state, content_operation_key(key));
    if (!guard) return fail(guard.error());
    app.log.info(log_target("content"), fmt::format("content {}: {} started", key, install_mode_name(mode)));

    // Every step of the run has ended when run() returns: the reuse steps and
    // downloads are joined by their fan-out, the ticker by its stop.
    ContentProgressReporter progress = content_progress_reporter(app, kStagingEventGap);
    Result<InstallReport> result = InstallRun(app, key, mode, guard->token(), progress).run();
    emit_final(app, key, result, progress);
    return result;  // the guard goes after the final record, before the reply
}

}  // namespace orvex
