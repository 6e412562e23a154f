/*
 * Builds the listing of both custom folders and turns it into JSON. Each folder is read once and
 * sorted, then gone through twice: the first pass collects the non-folder items and the VPK bases,
 * the second describes each item with that knowledge at hand. Paths from folder walks and VPK
 * directories land in the same per-entry list, which feeds the content type and, once both folders
 * are in, the conflict search. A read that fails leaves a gap in the result and the scan goes on.
 */
#include "custom/custom_listing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "custom/tree_walk.hpp"
#include "custom/vpk_directory.hpp"
#include "tf2/entry_names.hpp"
#include "tf2/folder_names.hpp"

namespace orvex {

namespace {

using json = nlohmann::ordered_json;

const std::string kLogTarget = log_target("custom");

// Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through untouched, whatever
// the locale.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "_" and three digits before ".vpk": the shape every numbered part has.
bool looks_like_chunk(std::string_view lower) {
    // Shorter names would make the subtraction below wrap around. For "pak_012.vpk", 11 bytes
    // long, the tail starts at 3 and is "_012"; the caller has already checked the extension.
    if (lower.size() < 8) return false;
    std::string_view tail = lower.substr(lower.size() - 8, 4);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return tail[0] == '_' && digit(tail[1]) && digit(tail[2]) && digit(tail[3]);
}

std::optional<std::uint64_t> modified_of(const DirItem& item) {
    if (!item.meta) return std::nullopt;
    return unix_seconds(*item.meta);
}

void walk_folder_entry(const DirItem& item, CustomEntry& entry) {
    WalkCallbacks callbacks;
    callbacks.item = [&](const WalkItem& w) {
        // Links and special files add neither size nor path, and a folder shows up only as a
        // parent of its files, so an empty one leaves no trace.
        if (w.kind == WalkKind::File) {
            entry.size += w.size;
            // The path is built directly in the list's buffer to spare a temporary string. Without
            // end_path() its bytes would run into the next path.
            lowercase_components(entry.files.buffer(), w.parents, w.name);
            entry.files.end_path();
        }
        return WalkStep::Continue;
    };
    // The walk's result is not looked at: a root that cannot be opened leaves the entry with size
    // 0 and no files.
    walk_tree(item.path, callbacks);
}

}  // namespace

std::string_view entry_kind_name(EntryKind kind) {
    switch (kind) {
        case EntryKind::Folder: return "folder";
        case EntryKind::Vpk: return "vpk";
        case EntryKind::File: break;
    }
    return "file";
}

std::strong_ordering compare_names_ignore_case(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so that non-ASCII bytes sort after ASCII even where char is
        // signed.
        auto x = static_cast<unsigned char>(fold(a[i]));
        auto y = static_cast<unsigned char>(fold(b[i]));
        if (x != y) return x <=> y;
    }
    return a.size() <=> b.size();
}

void lowercase_components(std::string& out, std::span<const std::string> parents, std::string_view name) {
    auto add = [&](std::string_view component) {
        std::size_t start = out.size();
        if (is_valid_utf8(component)) out += component;
        else out += lossy_utf8(component);
        // Folding starts at this component's first byte and runs after decoding. Parents
        // {"Materials"} with the name "A.VMT" append "materials/a.vmt".
        for (std::size_t i = start; i < out.size(); ++i) out[i] = fold(out[i]);
    };
    for (const std::string& parent : parents) {
        add(parent);
        out += '/';
    }
    add(name);
}

// The pointers refer to the elements behind `files`, so they must not outlive that storage.
std::vector<const FolderFile*> vpk_chunk_names(std::span<const FolderFile> files, std::string_view base) {
    std::vector<const FolderFile*> chunks;
    for (const FolderFile& f : files)
        if (is_vpk_chunk_of(base, f.name)) chunks.push_back(&f);
    return chunks;
}

std::optional<CustomEntry> describe_custom_entry(bool enabled, std::span<const std::string> vpk_bases,
                                                 std::span<const FolderFile> files, const DirItem& item, Logger& log) {
    CustomEntry entry;
    entry.name = item.name;
    entry.enabled = enabled;
    entry.modified = modified_of(item);
    const std::string lower = ascii_lower(item.name);

    // Tested before the extension, so a folder whose name ends in ".vpk" is still walked as a
    // folder.
    if (item.is_folder()) {
        entry.kind = EntryKind::Folder;
        walk_folder_entry(item, entry);
        entry.fileCount = entry.files.size();
        entry.contentType = classify_custom_entry(entry.name, entry.files);
        return entry;
    }

    if (lower.ends_with(".vpk")) {
        // The cheap shape test spares most names the search through the bases. A numbered file
        // that matches no base stays an entry of its own, so it does not vanish from the list.
        if (looks_like_chunk(lower) &&
            std::any_of(vpk_bases.begin(), vpk_bases.end(), [&](const std::string& b) { return is_vpk_chunk_of(b, lower); }))
            return std::nullopt;  // shown in its directory file's `chunks`
        entry.kind = EntryKind::Vpk;
        entry.size = item.meta ? item.meta->size : 0;
        if (auto base = vpk_dir_base(lower)) {
            for (const FolderFile* chunk : vpk_chunk_names(files, *base)) {
                entry.chunks.push_back(chunk->name);
                // Parts are counted here because they get no entry themselves; one with an
                // unreadable size adds 0.
                entry.size += chunk->size.value_or(0);
            }
        }
        // An archive that cannot be read is still listed, with its size but with a file count of
        // 0.
        if (auto paths = load_vpk_directory(item.path)) {
            entry.files = std::move(*paths);
        } else if (log.enabled(LogLevel::Debug, kLogTarget)) {
            log.debug(kLogTarget, fmt::format("cannot read VPK {}: {}", item.name, paths.error().debug()));
        }
        entry.fileCount = entry.files.size();
        entry.contentType = classify_custom_entry(entry.name, entry.files);
        return entry;
    }

    entry.kind = EntryKind::File;
    entry.size = item.meta ? item.meta->size : 0;
    // The count is 1 while `files` stays empty, so a loose file never takes part in a conflict.
    entry.fileCount = 1;
    entry.contentType = ContentType::Other;
    return entry;
}

std::vector<CustomEntry> list_custom_folder(const std::filesystem::path& folder, bool enabled, Logger& log) {
    auto items = read_dir_named(folder);
    // A folder that cannot be opened, such as one that does not exist, counts as empty.
    if (!items) return {};
    std::stable_sort(items->begin(), items->end(),
                     [](const DirItem& a, const DirItem& b) { return compare_names_ignore_case(a.name, b.name) < 0; });
    std::vector<FolderFile> files;
    std::vector<std::string> vpk_bases;
    for (const DirItem& item : *items) {
        if (item.is_folder()) continue;
        files.push_back({item.name, item.meta ? std::optional(item.meta->size) : std::nullopt});
        if (auto base = vpk_dir_base(item.name)) vpk_bases.push_back(std::move(*base));
    }
    std::vector<CustomEntry> entries;
    entries.reserve(items->size());
    // Needs the finished `vpk_bases` and `files`, since a part can sort before its directory file:
    // "a_000.vpk" comes ahead of "a_dir.vpk".
    for (const DirItem& item : *items)
        if (auto entry = describe_custom_entry(enabled, vpk_bases, files, item, log))
            entries.push_back(std::move(*entry));
    return entries;
}

CustomListing scan_custom_folders(const Tf2Install& install, Logger& log) {
    CustomListing listing;
    listing.customDir = install.customDir;
    listing.disabledDir = install.tfDir / kDisabledFolderName;
    listing.entries = list_custom_folder(listing.customDir, true, log);
    for (CustomEntry& entry : list_custom_folder(listing.disabledDir, false, log))
        listing.entries.push_back(std::move(entry));
    // Disabled entries count towards the total too.
    for (const CustomEntry& entry : listing.entries) listing.totalSize += entry.size;
    // Has to come after both folders are merged, as it refers to entries by index and writes their
    // counts back.
    find_conflicts(listing);
    return listing;
}

json custom_listing_to_json(const CustomListing& listing) {
    json entries = json::array();
    for (const CustomEntry& e : listing.entries) {
        json j = json::object();
        j["name"] = e.name;
        j["kind"] = entry_kind_name(e.kind);
        j["enabled"] = e.enabled;
        j["contentType"] = content_type_name(e.contentType);
        j["size"] = e.size;
        j["fileCount"] = e.fileCount;
        // Null stands both for unreadable metadata and for a time before 1970.
        j["modified"] = e.modified ? json(*e.modified) : json(nullptr);
        j["chunks"] = e.chunks;
        j["conflicts"] = e.conflicts;
        entries.push_back(std::move(j));
    }
    json conflicts = json::array();
    for (const CustomConflict& c : listing.conflicts) {
        json j = json::object();
        j["path"] = c.path;
        j["entries"] = c.entries;
        conflicts.push_back(std::move(j));
    }
    json out = json::object();
    // Paths go out as the file system spells them; one that is not UTF-8 fails the reply.
    out["customDir"] = listing.customDir.native();
    out["disabledDir"] = listing.disabledDir.native();
    out["entries"] = std::move(entries);
    out["conflicts"] = std::move(conflicts);
    // Can exceed the length of `conflicts`, which stops growing at kMaxListedConflicts: 1200
    // conflicts give 1000 rows and a count of 1200.
    out["conflictCount"] = listing.conflictCount;
    out["totalSize"] = listing.totalSize;
    return out;
}

}  // namespace orvex
