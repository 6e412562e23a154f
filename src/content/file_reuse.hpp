#pragma once
// Placing the unchanged files of a pack's current folder into its staging
// folder: a hard link where the volume allows (no copying, no space), else a
// copy. Only regular files are placed: a link in the old pack is never carried
// into the new one, and nothing is read through one.

#include <filesystem>

#include "content/manifest.hpp"
#include "core/error.hpp"
#include "core/sync.hpp"
#include "platform/file_system.hpp"

namespace orvex {

class App;
class FileHasher;

inline constexpr std::string_view kLinkProbeName = ".orvex-link-probe";
inline constexpr std::string_view kLinkProbeSecondName = ".orvex-link-probe-2";

// Whether a hard link can be made in `folder`; both probe files are gone afterwards.
bool probe_hard_links(FileSystem& fs, const std::filesystem::path& folder);

// Makes `dst` a hard link to the regular file `src`, or else a copy of it
// (flushed to disk). `src` is reached without following a link at its end; a
// link, folder or other node there is an error, as is a `dst` that cannot be
// deleted (then nothing is tried). Missing parents of `dst` are made.
SysResult<void> link_or_copy_file(FileSystem& fs, const std::filesystem::path& dst, const std::filesystem::path& src);
// The same from a source already opened (as a regular file, without following
// links): the link is kept only when it names the very file that was opened.
SysResult<void> link_or_copy_file(FileSystem& fs, const std::filesystem::path& dst, const std::filesystem::path& src,
                                  int src_fd);

enum class ReuseOutcome { Reused, DownloadInstead };

// Places one planned reuse from `live` into `staging` and checks it against
// the manifest. A file that cannot be placed, or does not match once placed,
// is handed back for download (with a warn line); CANCELLED when the token
// fired before it began, UNSAFE_PATH for a path outside the rule.
Result<ReuseOutcome> stage_reused_file(App& app, const ManifestFile& file, const std::filesystem::path& live,
                                       const std::filesystem::path& staging, const CancelToken& cancel);
// The same with a hasher the caller keeps for many files (one per worker: an
// update checks thousands of reused files, and a hasher costs a digest lookup
// and a block each).
Result<ReuseOutcome> stage_reused_file(App& app, const ManifestFile& file, const std::filesystem::path& live,
                                       const std::filesystem::path& staging, const CancelToken& cancel,
                                       FileHasher& hasher);

}  // namespace orvex
