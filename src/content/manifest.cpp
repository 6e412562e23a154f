/*
 * Reads a manifest in two stages that callers must run in order. Parsing checks only that the JSON
 * has the expected members and types; the second stage then applies the limits on key, paths,
 * digests, URLs and sizes, and the rules that span the whole list. A manifest that has only been
 * parsed can therefore still hold unusable paths. Joining a path to a folder tests the path again,
 * so it does not depend on the second stage having run.
 */
#include "content/manifest.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "content/manifest_url.hpp"
#include "content/strict_fields.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "tf2/entry_names.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {

namespace {

bool is_path_character(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ': case '(': case ')': case '+': case '-': case '.': case '[': case ']': case '_': return true;
        default: return false;
    }
}

// The empty test must come first, since front() and back() need at least one character. Refusing a
// leading dot rules out "." and "..", and also keeps a manifest file from taking the marker's own
// name.
bool is_safe_component(std::string_view component) {
    if (component.empty() || component.front() == '.') return false;
    if (component.back() == '.' || component.back() == ' ') return false;
    for (char c : component)
        if (!is_path_character(c)) return false;
    return !is_reserved_device_name(component);
}

}  // namespace

// Upper-case digits are refused, so a manifest digest has one spelling and plan_install can
// compare digests as plain text.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool is_safe_manifest_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxManifestPathBytes || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
    // The suffixes of files being downloaded and of temporary files.
    if (ends_with_ascii_ci(path, ".part") || ends_with_ascii_ci(path, ".tmp")) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        // For "maps/a.txt" the first round tests "maps" and the second "a.txt". A trailing or
        // doubled slash yields an empty component, which is refused.
        std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (!is_safe_component(component)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

Result<std::filesystem::path> join_manifest_path(const std::filesystem::path& base, std::string_view path) {
    // This test has to precede the appending: a path starting with "/" would otherwise not be
    // confined to the base folder.
    if (!is_safe_manifest_path(path)) return fail(err::UnsafePath{std::string(path)});
    std::filesystem::path out = base;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        out /= std::string(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

Result<Manifest> parse_manifest(std::string_view body) {
    auto parsed = read_json_strict(body);
    if (!parsed) return fail(err::Json{parsed.error()});
    StrictFields root(*parsed, parsed->value, "");
    Manifest m;
    m.key = root.text("key");
    m.name = root.text("name");
    m.description = root.text_or_empty("description");
    m.version = root.text("version");
    m.treeHash = root.text("treeHash");
    m.totalSize = root.u64("totalSize");
    m.fileCount = root.u64("fileCount");
    m.publishedAt = root.text("publishedAt");
    if (const auto* files = root.array("files")) {
        // The reservation stops at 20,001 entries, so a huge array does not claim memory for its
        // full length up front. The loop still copies every entry; check_manifest is what refuses
        // a list that is too long.
        m.files.reserve(std::min(files->size(), kMaxManifestFiles + 1));
        for (std::size_t i = 0; i < files->size() && root.ok(); ++i) {
            StrictFields f = root.element("files", i, (*files)[i]);
            ManifestFile file;
            file.path = f.text("path");
            file.size = f.u64("size");
            file.sha256 = f.text("sha256");
            file.url = f.text("url");
            m.files.push_back(std::move(file));
        }
    }
    if (!root.ok()) return fail(err::Json{root.error()});
    return m;
}

Status check_manifest(const Manifest& m, std::string_view requested_key) {
    if (!is_valid_pack_key(m.key)) return fail(err::UnsafePath{m.key});
    if (m.files.size() > kMaxManifestFiles)
        return fail(invalid_input(fmt::format("pack has more than {} files", kMaxManifestFiles)));

    std::uint64_t total = 0;
    std::unordered_set<std::string> lowered;
    lowered.reserve(m.files.size());
    for (const ManifestFile& f : m.files) {
        if (!is_safe_manifest_path(f.path)) return fail(err::UnsafePath{f.path});
        if (!is_sha256_hex(f.sha256)) return fail(invalid_input(fmt::format("bad sha256 for {}", f.path)));
        if (!is_allowed_file_url(f.url)) return fail(invalid_input(fmt::format("bad URL for {}", f.path)));
        // With each file held to 4 GiB and the total to 64 GiB after every addition, the sum never
        // passes 68 GiB, far below the 64-bit limit.
        if (f.size > kMaxPackFileBytes) return fail(invalid_input(fmt::format("{} is too large", f.path)));
        total += f.size;  // cannot wrap: each size and the running total are checked first
        if (total > kMaxPackBytes) return fail(invalid_input("pack is too large"));
        // Paths that differ only in ASCII case would be one file where packs also install on Windows.
        if (!lowered.insert(ascii_lower(f.path)).second)
            return fail(invalid_input(fmt::format("duplicate path {}", f.path)));
    }
    // An empty file list passes this test when the stated total is 0.
    if (total != m.totalSize) return fail(invalid_input("manifest size does not match its file list"));

    // This needs a second pass because a file may be listed after the paths that use its name as a
    // folder; only now does the lowered set hold them all.
    for (const ManifestFile& f : m.files) {
        const std::string path = ascii_lower(f.path);
        // Visits each parent folder from the deepest up: "a/b/c.txt" tests "a/b", then "a". A file
        // named "A" elsewhere in the list would clash with the latter, as both sides are in lower
        // case.
        for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            std::string prefix = path.substr(0, slash);
            if (lowered.contains(prefix))
                return fail(invalid_input(fmt::format("{} is both a file and a folder", prefix)));
        }
    }
    if (m.key != requested_key) return fail(invalid_input("manifest key mismatch"));
    return {};
}

}  // namespace orvex
