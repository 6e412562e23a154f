/*
 * Rebuilds the file list of a pack from the disk in two passes: a walk collects the paths of the
 * regular files, then each is opened and hashed in the same order. Both passes start from the one
 * root descriptor, so they stay in the same folder even if its path is renamed meanwhile. A
 * failure or a cancel ends the scan with an error, never with a partial list.
 */
#include "content/pack_scan.hpp"

#include <cerrno>

#include <fcntl.h>

#include "content/pack_files.hpp"
#include "content/progress.hpp"
#include "core/file_hash.hpp"
#include "platform/no_follow.hpp"
#include "tf2/pack_tree_walk.hpp"

namespace orvex {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct FoundFile {
    std::string raw;
    std::string text;
};

}  // namespace

Result<std::vector<LocalFile>> scan_pack_files(App& app, std::string_view key, const std::filesystem::path& folder,
                                               const CancelToken& cancel) {
    auto root = open_folder_at(AT_FDCWD, folder);
    if (!root) {
        const int code = root.error().code;
        // Missing, a file, or a link in the pack's place: nothing of the pack is there.
        if (code == ENOENT || code == ENOTDIR || code == ELOOP) return std::vector<LocalFile>{};
        return fail(err::Io{std::move(root.error())});
    }

    std::vector<FoundFile> found;
    auto walked = walk_pack_tree(root->get(), [&](const PackTreeEntry& entry) {
        // FIFOs and devices are not pack files, and opening one could block or act on it.
        if (entry.kind != NodeKind::Regular) return true;
        // The text is the whole relative path, so the marker's name matches at the root only,
        // while ".part" matches at any depth.
        if (entry.text == kMarkerFileName || ends_with(entry.text, ".part")) return true;
        found.push_back({entry.raw, entry.text});
        return true;
    });
    if (!walked) return fail(err::Io{std::move(walked.error())});

    std::vector<LocalFile> files;
    files.reserve(found.size());
    FileHasher hasher;
    PackFileOpener opener(root->get());
    for (FoundFile& file : found) {
        if (cancel.is_cancelled()) return fail(err::Cancelled{});
        // Opened by the raw name, since the text may differ from it. A file that vanished since
        // the walk fails the scan instead of dropping out of the list.
        auto fd = opener.open_regular(file.raw);
        if (!fd) return fail(err::Io{std::move(fd.error())});
        auto hashed = hasher.hash(fd->get());
        if (!hashed) return fail(hashed.error());
        files.push_back(LocalFile{std::move(file.text), hashed->size, std::move(hashed->sha256)});

        // Counted after the push: with three files the records read 1, 2 and 3 of 3, and an empty
        // folder sends none.
        ContentProgress progress = new_content_progress(key, ContentPhase::Planning);
        progress.filesDone = files.size();
        progress.filesTotal = found.size();
        emit_content_progress(app, progress);
    }
    return files;
}

}  // namespace orvex
