/*
 * Compares an installed pack with its manifest and sorts the differences into missing, corrupted
 * and extra files. verify_content_pack claims the pack's operation key and sends the first and
 * last progress records around run_verify, so each way out of run_verify still ends in a final
 * record. run_verify gets the manifest, runs the recovery step, hashes each listed file and
 * finally lists the folder for files the manifest does not name.
 */
#include "content/verify.hpp"

#include <cerrno>
#include <unordered_set>

#include <fcntl.h>
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/tf2_resolver.hpp"
#include "content/manifest_fetch.hpp"
#include "content/pack_files.hpp"
#include "content/pack_paths.hpp"
#include "content/progress.hpp"
#include "core/file_hash.hpp"
#include "core/fsutil.hpp"
#include "core/operations.hpp"
#include "core/saturating.hpp"
#include "platform/no_follow.hpp"
#include "service/error_replies.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {

nlohmann::ordered_json verify_report_json(const VerifyReport& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["key"] = r.key;
    j["ok"] = r.ok;
    j["checked"] = r.checked;
    j["missing"] = r.missing;
    j["corrupted"] = r.corrupted;
    j["extra"] = r.extra;
    return j;
}

namespace {

Result<VerifyReport> run_verify(App& app, std::string_view key, const CancelToken& cancel,
                                ContentProgressReporter& progress) {
    auto manifest = fetch_manifest(app, key);
    if (!manifest) return fail(manifest.error());
    auto install = resolve_tf2_install(app);
    if (!install) return fail(install.error());
    const PackPaths paths = pack_paths(*install, key);
    ORVEX_TRY(recover_interrupted_update(app, paths));

    // Only a real folder is verified: a link in the pack's place is not followed.
    const InstalledPackDir pack = installed_pack_dir(paths);
    auto pack_fd = open_folder_at(AT_FDCWD, pack.dir);
    if (!pack_fd) {
        const int code = pack_fd.error().code;
        // No such folder, something else in its place, or a link: all three mean there is no pack
        // to check. Other codes, such as a refused permission, are reported as errors of their
        // own.
        if (code == ENOENT || code == ENOTDIR || code == ELOOP)
            return fail(err::NotFound{fmt::format("pack {} is not installed", key)});
        return fail(fs_error("cannot open", pack.dir, std::move(pack_fd.error())));
    }

    VerifyReport report;
    report.key = std::string(key);
    const std::uint64_t files_total = manifest->files.size();
    std::uint64_t bytes_total = 0;
    // A plain sum could wrap: two files of 2^63 bytes each would give a total of 0.
    for (const ManifestFile& f : manifest->files) bytes_total = saturating_add(bytes_total, f.size);
    std::uint64_t bytes_done = 0;

    FileHasher hasher;
    // Works from the open handle, so the files hashed come from the folder opened above even if
    // its path is renamed meanwhile.
    PackFileOpener opener(pack_fd->get());
    for (const ManifestFile& file : manifest->files) {
        // Looked at between files only; a file whose hashing has begun is finished first.
        if (cancel.is_cancelled()) return fail(err::Cancelled{});
        // Checked with the manifest already; a path that slipped past ends the run unopened.
        ORVEX_TRY(join_manifest_path(pack.dir, file.path));
        // Every component is reached without following links, and only a regular
        // file is opened, so a FIFO or a link in the folder is reported, never read.
        auto hashed = run_on_calling_thread([&]() -> Result<HashedFile> {
            auto fd = opener.open_regular(file.path);
            if (!fd) return fail(err::Io{std::move(fd.error())});
            return hasher.hash(fd->get());
        });
        // Covers any failure to open or read, not just an absent file: a link, a FIFO or an
        // unreadable file is listed here too, and the run goes on.
        if (!hashed) {
            report.missing.push_back(file.path);
        } else if (hashed->sha256 != file.sha256 || hashed->size != file.size) {
            report.corrupted.push_back(file.path);
        }
        ++report.checked;
        // Adds the manifest's size, not the size read, so the count ends at bytes_total even when
        // files are missing. For sizes 100, 50 and 30 with the second missing, it goes 100, 150,
        // 180.
        bytes_done = saturating_add(bytes_done, file.size);
        progress.step(report.checked, report.checked == files_total, [&] {
            ContentProgress p = new_content_progress(key, ContentPhase::Verifying);
            p.bytesDone = bytes_done;
            p.bytesTotal = bytes_total;
            p.filesDone = report.checked;
            p.filesTotal = files_total;
            return p;
        });
    }

    std::unordered_set<std::string> listed;
    listed.reserve(manifest->files.size());
    for (const ManifestFile& f : manifest->files) listed.insert(f.path);
    report.extra = filter_unlisted_paths(run_on_calling_thread([&] { return list_pack_files(pack.dir); }), listed);
    // Extra files are reported but do not make the pack fail.
    report.ok = report.missing.empty() && report.corrupted.empty();
    return report;
}

}  // namespace

Result<VerifyReport> verify_content_pack(App& app, std::string_view key) {
    if (!is_valid_pack_key(key)) return fail(invalid_input("invalid pack key"));
    auto guard = begin_operation(*app.state, content_operation_key(key));
    if (!guard) return fail(guard.error());

    // The page counts files as they are checked: every file is a step of its own.
    ContentProgressReporter progress = content_progress_reporter(app);
    // Sent only once the guard is held, so a call refused for a bad key or a busy pack sends no
    // record.
    progress.begin(new_content_progress(key, ContentPhase::Fetching));
    Result<VerifyReport> result = run_verify(app, key, guard->token(), progress);
    if (!result && !result.error().is<err::Cancelled>())
        app.log.warn(log_target("content"), fmt::format("content {}: verify failed: {}", key, message_for_log(result.error())));
    // The pointer refers into `result`, which stays in place until the return below.
    progress.finish(final_content_progress(key, result ? nullptr : &result.error()));
    return result;  // the guard goes after the final record, before the reply
}

}  // namespace orvex
