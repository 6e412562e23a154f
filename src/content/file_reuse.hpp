#pragma once
// Placing the unchanged files of a pack's current folder into its staging
// folder: a hard link where the volume allows (no copying, no space), else a
// copy. Only regular files are placed: a link in the old pack is never carried
// into the new one, and nothing is read through one.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "content/manifest.hpp"
#include "core/error.hpp"
#include "core/sync.hpp"
#include "core/unique_fd.hpp"
#include "platform/file_system.hpp"

namespace orvex {

class App;
class FileHasher;

inline constexpr std::string_view kLinkProbeName = ".orvex-link-probe";
inline constexpr std::string_view kLinkProbeSecondName = ".orvex-link-probe-2";

// Whether a hard link can be made in `folder`; both probe files are gone afterwards.
bool probe_hard_links(FileSystem& fs, const std::filesystem::path& folder);

enum class Placement { Linked, Copied };

// Makes `dst` a hard link to the regular file `src`, or else a copy of it. `src`
// is reached without following a link at its end; a link, folder or other node
// there is an error, as is a `dst` that cannot be deleted (then nothing is
// tried). Missing parents of `dst` are made. A copy is not flushed here: like
// every file of a staging folder it reaches the disk with the install's one
// flush of the volume before the swap.
SysResult<Placement> link_or_copy_file(FileSystem& fs, const std::filesystem::path& dst,
                                       const std::filesystem::path& src);
// The same from a source already opened (as a regular file, without following
// links): the link is kept only when it names the very file that was opened.
SysResult<Placement> link_or_copy_file(FileSystem& fs, const std::filesystem::path& dst,
                                       const std::filesystem::path& src, int src_fd);

enum class ReuseOutcome { Reused, DownloadInstead };

// The two folders of one run's reuse steps. The live one is opened once, and
// every file below it is reached from there without following a link.
struct ReuseFolders {
    ReuseFolders(std::filesystem::path live, std::filesystem::path staging);

    std::filesystem::path live;
    std::filesystem::path staging;
    SysResult<UniqueFd> live_fd;  // or why `live` could not be opened
};

// Hashers lent to the reuse steps of one run, at most `count` out at a time. A
// step asks for one only once its file is placed, so placing, which mostly
// waits on the disk, overlaps with other steps' checks, while no more files are
// hashed at once than there are hashers. Each is kept for the next step: an
// update checks thousands of reused files, and a hasher costs a digest lookup
// and a block.
class HasherShelf {
public:
    explicit HasherShelf(std::size_t count);
    ~HasherShelf();
    HasherShelf(const HasherShelf&) = delete;
    HasherShelf& operator=(const HasherShelf&) = delete;

    // A lent hasher, back on the shelf when the loan ends.
    class Loan {
    public:
        Loan(HasherShelf& shelf, std::unique_ptr<FileHasher> hasher);
        Loan(Loan&&) noexcept = default;
        Loan& operator=(Loan&&) = delete;
        ~Loan();
        FileHasher& operator*() const { return *hasher_; }

    private:
        HasherShelf& shelf_;
        std::unique_ptr<FileHasher> hasher_;
    };
    // Waits while all `count` hashers are out.
    Loan take();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t count_;
    std::size_t made_ = 0;
    std::vector<std::unique_ptr<FileHasher>> free_;
};

// Places one planned reuse from the live folder into the staging folder and
// checks it against the manifest. A file that cannot be placed, or does not
// match once placed, is handed back for download (with a warn line); CANCELLED
// when the token fired before it began, UNSAFE_PATH for a path outside the rule.
Result<ReuseOutcome> stage_reused_file(App& app, const ManifestFile& file, const std::filesystem::path& live,
                                       const std::filesystem::path& staging, const CancelToken& cancel);
// The same for one of many steps: the folders opened once, and the hashers of
// the run.
Result<ReuseOutcome> stage_reused_file(App& app, const ManifestFile& file, const ReuseFolders& folders,
                                       const CancelToken& cancel, HasherShelf& hashers);

}  // namespace orvex
