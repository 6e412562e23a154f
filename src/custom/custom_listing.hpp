#pragma once
// The listing of the two custom folders: every item directly inside `custom`
// (enabled) and `custom_disabled` (disabled) with its kind, size, file count, time,
// VPK part files and content type, and the files that two or more enabled entries
// provide at once. It only reads, registers no operation and never fails: what it
// cannot read it leaves out or reports as empty.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "custom/content_type.hpp"
#include "custom/folder_items.hpp"
#include "custom/path_list.hpp"
#include "tf2/tf2_install.hpp"

namespace orvex {

class Logger;

enum class EntryKind { Folder, Vpk, File };
std::string_view entry_kind_name(EntryKind kind);

struct CustomEntry {
    std::string name;
    EntryKind kind = EntryKind::File;
    bool enabled = true;
    ContentType contentType = ContentType::Other;
    std::uint64_t size = 0;
    std::uint64_t fileCount = 0;
    std::optional<std::uint64_t> modified;
    std::vector<std::string> chunks;
    std::uint64_t conflicts = 0;
    // In memory only: the entry's files as lower-cased relative paths ("a/b.vmt").
    PathList files;
};

struct CustomConflict {
    std::string path;
    std::vector<std::string> entries;
};

struct CustomListing {
    std::filesystem::path customDir;
    std::filesystem::path disabledDir;
    std::vector<CustomEntry> entries;
    std::vector<CustomConflict> conflicts;  // the first kMaxListedConflicts, in path byte order
    std::uint64_t conflictCount = 0;         // all of them
    std::uint64_t totalSize = 0;
};

inline constexpr std::size_t kMaxListedConflicts = 1000;

// Blocking; never fails.
CustomListing scan_custom_folders(const Tf2Install& install, Logger& log);

// One folder's entries in name order (ASCII case ignored, ties in listing order).
std::vector<CustomEntry> list_custom_folder(const std::filesystem::path& folder, bool enabled, Logger& log);

// A folder's non-folder items, which the VPK part files are looked up among.
struct FolderFile {
    std::string name;
    std::optional<std::uint64_t> size;  // following links; none when unreadable
};

// One item of a folder as an entry; none for a numbered part file of one of the
// folder's VPK directory files (`vpk_bases`), which `files` (the folder's non-folder
// items) supplies to the directory file's `chunks`.
std::optional<CustomEntry> describe_custom_entry(bool enabled, std::span<const std::string> vpk_bases,
                                                 std::span<const FolderFile> files, const DirItem& item, Logger& log);

// The names among `files` that are numbered parts of `base`, in the given order.
std::vector<const FolderFile*> vpk_chunk_names(std::span<const FolderFile> files, std::string_view base);

// ASCII-lower-cased byte order; a prefix first.
std::strong_ordering compare_names_ignore_case(std::string_view a, std::string_view b);

// Appends the relative path of a walked file to `out`: each component as text,
// ASCII-lower-cased, joined with "/".
void lowercase_components(std::string& out, std::span<const std::string> parents, std::string_view name);

// Fills `conflicts` and `conflictCount` of the listing and the entries' counts.
void find_conflicts(CustomListing& listing);

// {"customDir","disabledDir","entries","conflicts","conflictCount","totalSize"}.
nlohmann::ordered_json custom_listing_to_json(const CustomListing& listing);

}  // namespace orvex
