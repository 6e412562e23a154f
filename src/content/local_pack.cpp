/*
 * Turns a pack record into marker text and back, and moves that text to and from the pack folder.
 * Reading goes through open descriptors, from folder to marker to bounded text to the strict
 * parser, and any failure on the way gives an empty result rather than an error. Writing does
 * report errors, and its order matters: the temporary file is filled and flushed before it is
 * renamed over the marker.
 */
#include "content/local_pack.hpp"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "content/strict_fields.hpp"
#include "core/json_reader.hpp"
#include "platform/file_system.hpp"
#include "platform/no_follow.hpp"

namespace orvex {

// The ordered JSON type keeps members in the order they are added, so equal packs give equal
// bytes. The replace handler puts a substitute character where invalid UTF-8 stands, while the
// library's default handler would throw.
std::string marker_text(const LocalPack& pack) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["key"] = pack.key;
    doc["name"] = pack.name;
    doc["version"] = pack.version;
    doc["treeHash"] = pack.treeHash;
    doc["installedAt"] = pack.installedAt;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const LocalFile& f : pack.files) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["path"] = f.path;
        entry["size"] = f.size;
        entry["sha256"] = f.sha256;
        files.push_back(std::move(entry));
    }
    doc["files"] = std::move(files);
    // Every text comes from a manifest the strict reader accepted, so it is valid UTF-8.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<LocalPack> parse_local_pack(std::string_view text) {
    auto parsed = read_json_strict(text);
    if (!parsed) return std::nullopt;
    StrictFields root(*parsed, parsed->value, "");
    LocalPack pack;
    pack.key = root.text("key");
    pack.name = root.text("name");
    pack.version = root.text("version");
    pack.treeHash = root.text("treeHash");
    pack.installedAt = root.u64("installedAt");
    if (const auto* files = root.array("files")) {
        pack.files.reserve(files->size());
        // Fields are not checked one by one: root.ok() ends the loop early and is asked again
        // after it, so a half-filled pack is never returned.
        for (std::size_t i = 0; i < files->size() && root.ok(); ++i) {
            StrictFields f = root.element("files", i, (*files)[i]);
            LocalFile file;
            file.path = f.text("path");
            file.size = f.u64("size");
            file.sha256 = f.text("sha256");
            pack.files.push_back(std::move(file));
        }
    }
    if (!root.ok()) return std::nullopt;
    return pack;
}

std::optional<LocalPack> read_local_pack_at(int folder_fd) {
    auto fd = open_regular_at(folder_fd, std::string(kMarkerFileName));
    if (!fd) return std::nullopt;
    struct stat st {};
    // The size is taken from the open descriptor, so it belongs to the file being read. It must be
    // checked before the reserve below relies on it; a negative size would become a huge unsigned
    // number and be refused as well.
    if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxMarkerBytes) return std::nullopt;
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char block[65536];
    while (true) {
        ssize_t n = ::read(fd->get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // The text never grows past the limit, so this subtraction cannot wrap. With 10 bytes of
        // room left, a block of 10 is taken and one of 11 is refused.
        if (static_cast<std::uint64_t>(n) > kMaxMarkerBytes - text.size()) return std::nullopt;  // grew while read
        text.append(block, static_cast<std::size_t>(n));
    }
    return parse_local_pack(text);
}

std::optional<LocalPack> read_local_pack(const std::filesystem::path& folder) {
    auto fd = open_folder_at(AT_FDCWD, folder);
    if (!fd) return std::nullopt;
    return read_local_pack_at(fd->get());
}

LocalPack new_local_pack(const Manifest& manifest, std::vector<LocalFile> files) {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which is stored as 0; casting -1 to the
    // unsigned field would give 18446744073709551615 instead.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return LocalPack{
        .key = manifest.key,
        .name = manifest.name,
        .version = manifest.version,
        .treeHash = manifest.treeHash,
        .installedAt = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds),
        .files = std::move(files),
    };
}

Status write_local_pack(FileSystem& fs, const std::filesystem::path& folder, const LocalPack& pack,
                        MarkerFolderFlush folder_flush) {
    return write_marker_text(fs, folder, marker_text(pack), folder_flush);
}

Status write_marker_text(FileSystem& fs, const std::filesystem::path& folder, std::string_view text,
                         MarkerFolderFlush folder_flush) {
    const std::filesystem::path temp = folder / kMarkerTempName;
    {
        // The temporary file sits beside the marker so that the rename stays within one folder.
        // Truncating clears what an interrupted write left behind, and a link at this name is
        // refused instead of being written through.
        auto fd = fs.open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        if (!fd) return fail(err::Io{std::move(fd.error())});
        std::size_t written = 0;
        while (written < text.size()) {
            // A write may take only part of the text, so the next one starts after the bytes
            // already taken: if 4096 of 10000 go through, 5904 remain.
            ssize_t n = ::write(fd->get(), text.data() + written, text.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(err::Io{SystemError::from_errno(errno)});
            }
            written += static_cast<std::size_t>(n);
        }
        // On disk before the rename, so a crash never leaves an empty marker in place.
        if (auto synced = fs.fsync(fd->get()); !synced) return fail(err::Io{std::move(synced.error())});
    }
    // Up to this point the old marker is untouched, so an earlier failure leaves it as it was. The
    // descriptor of the temporary file is already closed here, because its block has ended.
    ORVEX_TRY(rename_with_retry(temp, folder / kMarkerFileName, fs));
    // The rename itself survives a crash once the folder is flushed; the marker is
    // already correct either way, so a failure here is not the caller's problem.
    if (folder_flush == MarkerFolderFlush::Flush) (void)fsync_folder(fs, folder);
    return {};
}

}  // namespace orvex
