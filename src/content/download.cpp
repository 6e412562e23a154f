#include "content/download.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.hpp"
#include "core/file_hash.hpp"
#include "core/fsutil.hpp"
#include "platform/folder_ops.hpp"
#include "service/error_replies.hpp"

namespace orvex {

namespace {

constexpr const char* kLogTarget = "orvex_desktop_lib::content::download";
// A file that brought at least this many bytes in one attempt starts its own
// write-back once whole; smaller ones are left to the volume flushes.
constexpr std::uint64_t kOwnWritebackBytes = 1ull << 20;

AppError io_failure(const SystemError& error) { return err::Io{error}; }
AppError io_failure_errno(int code) { return err::Io{SystemError::from_errno(code)}; }
AppError checksum_failure(const ManifestFile& file) { return err::Checksum{file.path}; }

// What is at `path` itself, links not followed; nothing when absent or unreadable.
std::optional<struct stat> node_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// A missing file is no failure: whatever should be gone is gone.
Status delete_file(FileSystem& fs, const std::filesystem::path& path) {
    auto removed = fs.unlink(path);
    if (!removed && removed.error().code != ENOENT) return fail(io_failure(removed.error()));
    return {};
}

// Something an earlier failed run left where only a regular file belongs (a
// folder, a link, a FIFO) would make this file fail for good; it is ours, in the
// staging folder, so it goes.
Status clear_non_regular(FileSystem& fs, const std::filesystem::path& path) {
    auto st = node_at(path);
    if (!st || S_ISREG(st->st_mode)) return {};
    if (S_ISDIR(st->st_mode)) return remove_tree(fs, path);
    return delete_file(fs, path);
}

// The destination's folder and every missing one above it. The deepest folder
// that exists must be a folder itself, not a link to one.
Status create_folders(FileSystem& fs, const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail(io_failure_errno(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return fail(io_failure_errno(errno));
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        auto made = fs.mkdir(*it);
        if (!made && made.error().code != EEXIST) return fail(io_failure(made.error()));
    }
    return {};
}

struct ResumedPart {
    Sha256 sha;
    std::uint64_t bytes = 0;
};

// Feeds every byte of a ".part" file to a fresh SHA-256 state, in the block size
// of the other hashers. A cancel between blocks stops it: a large half file is
// not worth finishing for an install that is going away.
Result<ResumedPart> hash_existing_part(FileSystem& fs, const std::filesystem::path& part, const CancelToken& cancel) {
    auto fd = fs.open(part, O_RDONLY | O_NOFOLLOW);
    if (!fd) return fail(io_failure(fd.error()));
    auto sha = Sha256::start();
    if (!sha) return fail(sha.error());
    ResumedPart out{std::move(*sha), 0};
    std::vector<unsigned char> block(kHashBlockBytes);
    while (true) {
        if (cancel.is_cancelled()) return fail(err::Cancelled{});
        ssize_t n = ::read(fd->get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_failure_errno(errno));
        }
        if (n == 0) return out;
        out.sha.update(block.data(), static_cast<std::size_t>(n));
        out.bytes += static_cast<std::uint64_t>(n);
    }
}

// One attempt at one file. It remembers what it added to the shared counters so
// that a failure can take exactly that back.
class Attempt {
public:
    Attempt(const DownloadTools& tools, const HttpClient& client, const ManifestFile& file,
            const std::filesystem::path& dest, DownloadCounters& counters, const CancelToken& cancel)
        : tools_(tools), client_(client), file_(file), dest_(dest), part_(part_path_for(dest)), counters_(counters),
          cancel_(cancel) {}

    Status run(bool no_cache) {
        ORVEX_TRY(create_folders(tools_.fs, dest_.parent_path()));
        auto sha = Sha256::start();
        if (!sha) return fail(sha.error());
        sha_.emplace(std::move(*sha));
        std::uint64_t offset = 0;
        ORVEX_TRY(clear_non_regular(tools_.fs, part_));
        if (auto st = node_at(part_)) {
            const auto length = static_cast<std::uint64_t>(st->st_size);
            if (length > file_.size) {
                ORVEX_TRY(delete_file(tools_.fs, part_));
            } else if (length > 0) {
                auto resumed = run_on_calling_thread([&] { return hash_existing_part(tools_.fs, part_, cancel_); });
                if (!resumed) return fail(resumed.error());
                sha_.emplace(std::move(resumed->sha));
                offset = resumed->bytes;
            }
        }
        add(offset, offset);

        // A ".part" that is already whole needs no request.
        if (file_.size == 0 || offset < file_.size) ORVEX_TRY(fetch(offset, no_cache));
        return finish();
    }

    void take_back() {
        counter_take_back(counters_.bytes_done, added_bytes_);
        counter_take_back(counters_.resumed_bytes, added_resumed_);
        added_bytes_ = 0;
        added_resumed_ = 0;
    }

private:
    void add(std::uint64_t bytes, std::uint64_t resumed) {
        counter_add(counters_.bytes_done, bytes);
        counter_add(counters_.resumed_bytes, resumed);
        added_bytes_ += bytes;
        added_resumed_ += resumed;
    }

    HttpRequest request(std::uint64_t offset, bool no_cache) const {
        HttpRequest r;
        r.method = "GET";
        r.url = file_.url;
        if (offset > 0) r.headers.push_back({"Range", fmt::format("bytes={}-", offset)});
        if (no_cache) {
            r.headers.push_back({"Cache-Control", "no-cache"});
            r.headers.push_back({"Pragma", "no-cache"});
        }
        return r;
    }

    Status fetch(std::uint64_t offset, bool no_cache) {
        auto sent = client_.send(request(offset, no_cache), &cancel_);
        if (!sent) return fail(sent.error());
        if (sent->status() == 416) {
            ORVEX_TRY(delete_file(tools_.fs, part_));
            return fail(checksum_failure(file_));
        }
        auto response = check_response(std::move(*sent), &cancel_);
        if (!response) return fail(response.error());

        if (offset > 0 && response->status() != 206) {
            // The range was ignored: the whole file comes again, from its first byte.
            take_back();
            offset = 0;
            auto sha = Sha256::start();
            if (!sha) return fail(sha.error());
            sha_.emplace(std::move(*sha));
        }

        const int append_or_truncate = offset > 0 ? O_APPEND : O_TRUNC;
        auto fd = tools_.fs.open(part_, O_WRONLY | O_CREAT | O_NOFOLLOW | append_or_truncate, 0644);
        if (!fd) return fail(io_failure(fd.error()));

        std::uint64_t received = offset;
        while (true) {
            // Writes are complete when they return, so a cancel leaves every
            // received byte in the ".part" file for the next run to resume.
            auto chunk = response->read_chunk(&cancel_);
            if (!chunk) return fail(chunk.error());
            if (!*chunk) break;
            const std::string& bytes = **chunk;
            received += bytes.size();
            if (received > file_.size) {
                fd->reset();
                ORVEX_TRY(delete_file(tools_.fs, part_));
                return fail(checksum_failure(file_));
            }
            if (auto written = write_all(tools_.fs, fd->get(), bytes.data(), bytes.size()); !written)
                return fail(io_failure(written.error()));
            sha_->update(bytes.data(), bytes.size());
            add(bytes.size(), 0);
        }
        // No flush of its own: the file is only staged, and the install flushes
        // the whole staging volume once before the swap can make it live. A large
        // file's write-back starts now, so that little of it is left dirty while the
        // next ones arrive; small ones are left to the volume flushes the install
        // runs every few megabytes, which write thousands of them in far fewer
        // writes than one write-back each.
        if (received - offset >= kOwnWritebackBytes) tools_.fs.start_writeback(fd->get());
        if (tools_.flush_ahead) tools_.flush_ahead->wrote(received - offset);
        return {};
    }

    Status finish() {
        const std::string digest = sha_->finish_hex();
        const auto st = node_at(part_);
        const std::uint64_t length = st ? static_cast<std::uint64_t>(st->st_size) : 0;
        if (length == file_.size && digest == file_.sha256) {
            ORVEX_TRY(clear_non_regular(tools_.fs, dest_));
            return rename_with_retry(part_, dest_, tools_.fs);
        }
        ORVEX_TRY(delete_file(tools_.fs, part_));
        return fail(checksum_failure(file_));
    }

    const DownloadTools& tools_;
    const HttpClient& client_;
    const ManifestFile& file_;
    const std::filesystem::path& dest_;
    const std::filesystem::path part_;
    DownloadCounters& counters_;
    const CancelToken& cancel_;
    std::optional<Sha256> sha_;
    std::uint64_t added_bytes_ = 0;
    std::uint64_t added_resumed_ = 0;
};

}  // namespace

DownloadTools download_tools(App& app) { return DownloadTools{*app.platform.fs, *app.platform.clock, app.log, nullptr}; }

std::filesystem::path part_path_for(const std::filesystem::path& dest) {
    std::filesystem::path part = dest;
    part += ".part";
    return part;
}

bool is_retryable(const AppError& error) {
    if (const auto* io = error.as<err::Io>()) {
        const int code = io->source.code;
        return code == ECONNRESET || code == ECONNABORTED || code == ETIMEDOUT || code == EINTR;
    }
    if (const auto* http = error.as<err::Http>()) {
        switch (http->kind) {
            case HttpFailure::Connect:
            case HttpFailure::Tls:
            case HttpFailure::TimedOut:
            case HttpFailure::Send:
            case HttpFailure::Body:
            case HttpFailure::Decode: return true;
            case HttpFailure::Build:
            case HttpFailure::Redirect:
            case HttpFailure::Other: return false;
        }
        return false;
    }
    if (const auto* api = error.as<err::Api>()) return api->status >= 500 || api->status == 408 || api->status == 429;
    return error.is<err::Checksum>();
}

std::chrono::milliseconds retry_delay(std::uint32_t attempt, std::uint64_t size) {
    const std::uint32_t shift = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 9);
    const std::uint64_t base = std::min<std::uint64_t>(500ULL << shift, 15'000);
    const std::uint64_t mix = ((static_cast<std::uint64_t>(attempt) ^ size) * 0x9E3779B1ULL) >> 7;
    return std::chrono::milliseconds(base + mix % (base / 4 + 1));
}

std::string format_retry_delay(std::chrono::milliseconds delay) {
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(delay.count(), 0));
    if (ms < 1000) return fmt::format("{}ms", ms);
    std::string text = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + "s";
}

Status download_file(const DownloadTools& tools, const std::shared_ptr<const HttpClient>& client,
                     const ManifestFile& file, const std::filesystem::path& dest, DownloadCounters& counters,
                     const CancelToken& cancel) {
    std::uint32_t attempt = 0;
    std::uint32_t checksum_failures = 0;
    while (true) {
        ++attempt;
        Attempt run(tools, *client, file, dest, counters, cancel);
        Status outcome = run.run(/*no_cache=*/checksum_failures > 0);
        if (outcome) {
            counter_add(counters.files_done, 1);
            return {};
        }
        AppError error = std::move(outcome).error();
        if (!error.is<err::Cancelled>()) run.take_back();

        const bool second_checksum = error.is<err::Checksum>() && checksum_failures > 0;
        const bool retried =
            !second_checksum && is_retryable(error) && attempt < kMaxDownloadAttempts && !cancel.is_cancelled();
        if (!retried) {
            if (cancel.is_cancelled()) return fail(err::Cancelled{});
            return fail(std::move(error));
        }
        if (error.is<err::Checksum>()) ++checksum_failures;
        const auto delay = retry_delay(attempt, file.size);
        tools.log.warn(kLogTarget, fmt::format("{} failed (attempt {}/{}): {}; retrying in {}", file.path, attempt,
                                               kMaxDownloadAttempts, message_for_log(error),
                                               format_retry_delay(delay)));
        if (tools.clock.wait(delay, cancel)) return fail(err::Cancelled{});
    }
}

}  // namespace orvex
