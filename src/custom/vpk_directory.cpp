/*
 * Turns the directory of a VPK archive into a flat list of lower-cased file paths.
 * load_vpk_directory checks the file's type and first 12 bytes, reads header and tree into memory,
 * closes the file and passes the bytes to read_vpk_directory, which touches no file and checks the
 * header again for itself. The tree has three nested levels, extension, folder and name, and an
 * empty string ends each; one cursor moves through it and each name yields one path. The first
 * error ends the parse and drops the paths gathered so far.
 */
#include "custom/vpk_directory.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace orvex {

namespace {

constexpr std::size_t kHeaderV1 = 12;
// 16 bytes more than version 1; load_vpk_directory adds that 16 as a plain number, so the two must
// change together.
constexpr std::size_t kHeaderV2 = 28;
constexpr std::size_t kFileRecordSize = 18;

// Little-endian on every host: the bytes 34 12 AA 55 give 0x55AA1234. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended. The caller must already know that four bytes
// exist at `at`.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + i])); };
    return static_cast<std::uint16_t>(b(0) | (b(1) << 8));
}

std::unexpected<VpkError> failure(VpkError::Kind kind, int io_errno = 0) { return std::unexpected(VpkError{kind, io_errno}); }

// Appends the bytes as text (invalid sequences as U+FFFD), ASCII-lower-cased.
void append_lower_text(std::string& out, std::string_view bytes) {
    // Only the newly appended bytes are lowered, as `out` may already hold other paths. The bytes
    // of multi-byte UTF-8 characters lie outside A-Z and stay unchanged.
    std::size_t start = out.size();
    if (is_valid_utf8(bytes)) out += bytes;
    else out += lossy_utf8(bytes);
    for (std::size_t i = start; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
}

std::string lower_text(std::string_view bytes) {
    std::string out;
    append_lower_text(out, bytes);
    return out;
}

// "" for the archive's root (" "), else the path without its outer "/" and then one "/".
std::string folder_part(std::string_view path) {
    // The root needs a space of its own because an empty string already ends the level.
    // "//Materials/Wall/" becomes "materials/wall/".
    if (path == " ") return {};
    std::size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return "/";
    std::size_t last = path.find_last_not_of('/');
    return lower_text(path.substr(first, last - first + 1)) + "/";
}

std::string extension_part(std::string_view ext) {
    if (ext == " ") return {};
    return "." + lower_text(ext);
}

// Fills `buf` from offset 0 up to its size or the file's end; the count read.
std::expected<std::size_t, int> read_from_start(int fd, char* buf, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        // pread may deliver less than asked, so the loop goes on from `got`. The explicit offset
        // lets load_vpk_directory read the head and then everything again from 0.
        ssize_t n = ::pread(fd, buf + got, want - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

std::string VpkError::debug() const {
    switch (kind) {
        case Kind::NotVpk: return "NotVpk";
        case Kind::Corrupt: return "Corrupt";
        case Kind::Io: break;
    }
    const char* category = "Other";
    switch (io_errno) {
        case ENOENT: category = "NotFound"; break;
        case EACCES:
        case EPERM: category = "PermissionDenied"; break;
        case EISDIR: category = "IsADirectory"; break;
        case ENOTDIR: category = "NotADirectory"; break;
        case ELOOP: category = "FilesystemLoop"; break;
        case ENAMETOOLONG: category = "InvalidFilename"; break;
        case EINVAL: category = "InvalidInput"; break;
        case EINTR: category = "Interrupted"; break;
        case ENOMEM: category = "OutOfMemory"; break;
        case EAGAIN: category = "WouldBlock"; break;
        case EBUSY: category = "ResourceBusy"; break;
        case EMFILE:
        case ENFILE: category = "TooManyOpenFiles"; break;
        default: break;
    }
    return std::string("Io(") + category + ")";
}

VpkPaths read_vpk_directory(std::string_view bytes, const VpkLimits& limits) {
    // The size test must come first, since read_u32 checks no bounds. With the right signature, 4
    // to 11 bytes give Corrupt, not NotVpk.
    if (bytes.size() < 4 || read_u32(bytes, 0) != kVpkSignature) return failure(VpkError::Kind::NotVpk);
    if (bytes.size() < kHeaderV1) return failure(VpkError::Kind::Corrupt);
    std::size_t header;
    switch (read_u32(bytes, 4)) {
        case 1: header = kHeaderV1; break;
        case 2: header = kHeaderV2; break;
        default: return failure(VpkError::Kind::Corrupt);
    }
    const std::uint64_t tree_size = read_u32(bytes, 8);
    // The 64-bit tree_size keeps the sum from wrapping. Bytes after the tree are allowed and
    // ignored.
    if (header + tree_size > bytes.size()) return failure(VpkError::Kind::Corrupt);
    const std::string_view tree = bytes.substr(header, static_cast<std::size_t>(tree_size));

    std::size_t pos = 0;
    auto read_string = [&]() -> std::expected<std::string_view, VpkError> {
        // `pos` can lie beyond the tree after a record with a large preload length, and substr
        // would throw there.
        if (pos >= tree.size()) return failure(VpkError::Kind::Corrupt);
        std::size_t nul = tree.find('\0', pos);
        if (nul == std::string_view::npos) return failure(VpkError::Kind::Corrupt);
        std::string_view s = tree.substr(pos, nul - pos);
        pos = nul + 1;
        return s;
    };

    PathList paths;
    std::uint64_t budget_used = 0;
    // The strings "vtf", "materials", "Wall", then an 18-byte record without preload and three
    // empty strings give the one path "materials/wall.vtf". The empty strings end the names, the
    // folders and the tree, in that order.
    while (true) {
        auto ext = read_string();
        if (!ext) return std::unexpected(ext.error());
        if (ext->empty()) return paths;
        const std::string suffix = extension_part(*ext);
        while (true) {
            auto path = read_string();
            if (!path) return std::unexpected(path.error());
            if (path->empty()) break;
            const std::string prefix = folder_part(*path);
            while (true) {
                auto name = read_string();
                if (!name) return std::unexpected(name.error());
                if (name->empty()) break;
                const std::size_t record = pos;
                if (std::uint64_t{record} + kFileRecordSize > tree.size()) return failure(VpkError::Kind::Corrupt);
                const std::uint16_t preload = read_u16(tree, record + 4);
                std::string& text = paths.buffer();
                text += prefix;
                append_lower_text(text, *name);
                text += suffix;
                const std::size_t length = paths.open_path_size();
                // "materials/wall.vtf" costs its 18 bytes plus sizeof(std::size_t), 26 where that
                // is 8. The folder is charged again for each name, because each path repeats text
                // the tree holds once.
                budget_used += length + sizeof(std::size_t);
                if (length > limits.max_path_bytes || budget_used > limits.max_total_bytes)
                    return failure(VpkError::Kind::Corrupt);
                paths.end_path();
                // Past the tree's end is caught by the next string read.
                pos = record + kFileRecordSize + preload;
            }
        }
    }
}

VpkPaths load_vpk_directory(const std::filesystem::path& path, const VpkLimits& limits) {
    // Only a regular file is opened at all: opening a device can have effects of its
    // own, and reading a FIFO could wait for ever.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failure(VpkError::Kind::Io, errno);
    if (S_ISDIR(st.st_mode)) return failure(VpkError::Kind::Io, EISDIR);
    if (!S_ISREG(st.st_mode)) return failure(VpkError::Kind::NotVpk);
    // O_NONBLOCK keeps open from waiting if a FIFO has taken the path since stat. The fstat below
    // then describes the file really opened, and its size limits the allocation.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return failure(VpkError::Kind::Io, errno);
    if (::fstat(fd.get(), &st) != 0) return failure(VpkError::Kind::Io, errno);
    if (!S_ISREG(st.st_mode)) return failure(VpkError::Kind::NotVpk);  // replaced since the check

    char head[kHeaderV1];
    auto got = read_from_start(fd.get(), head, sizeof head);
    if (!got || *got < sizeof head) return failure(VpkError::Kind::NotVpk);
    std::string_view head_view(head, sizeof head);
    if (read_u32(head_view, 0) != kVpkSignature) return failure(VpkError::Kind::NotVpk);
    const std::uint32_t tree_size = read_u32(head_view, 8);
    if (tree_size > kMaxVpkTreeSize) return failure(VpkError::Kind::Corrupt);

    // For a tree of 100 bytes this is 112 in version 1 and 128 otherwise. An unknown version is
    // left for read_vpk_directory to refuse.
    std::uint64_t wanted = kHeaderV1 + std::uint64_t{tree_size} + (read_u32(head_view, 4) == 1 ? 0 : 16);
    // The header's claim is not trusted with memory: never more than the file holds.
    wanted = std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(st.st_size));
    std::string bytes(static_cast<std::size_t>(wanted), '\0');
    auto read = read_from_start(fd.get(), bytes.data(), bytes.size());
    if (!read) return failure(VpkError::Kind::Io, read.error());
    // The file may have shrunk since fstat. A tree cut short is no read error; the parser finds it
    // longer than the bytes and gives Corrupt.
    bytes.resize(*read);
    fd.reset();
    return read_vpk_directory(bytes, limits);
}

}  // namespace orvex
