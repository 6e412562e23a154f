#pragma once
// The items directly inside one folder, as the custom-folder code sees them: the
// name as text (bytes that are not UTF-8 become U+FFFD), the item's own path on
// disk (from the bytes the file system gave, never from the text), and its
// metadata following links.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

struct ItemMeta {
    bool folder = false;   // a link to a folder counts as one
    bool regular = false;  // a regular file (through a link too)
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;  // last write, seconds since 1970 (negative before), rounded down
    std::uint32_t mtime_nsec = 0;
};

struct DirItem {
    std::string name;            // lenient text of the on-disk name
    std::filesystem::path path;  // the folder joined with the on-disk name
    std::optional<ItemMeta> meta;  // none when the metadata cannot be read

    bool is_folder() const { return meta && meta->folder; }
};

// One pass over the folder's listing, in the file system's order; none when the
// folder cannot be opened. A listing that breaks off part-way gives what it read.
std::optional<std::vector<DirItem>> read_dir_named(const std::filesystem::path& folder);

// Metadata following links; none when it cannot be read.
std::optional<ItemMeta> read_item_meta(const std::filesystem::path& path);

// Whole seconds since 1970-01-01 UTC, rounded down; none before 1970.
std::optional<std::uint64_t> unix_seconds(const ItemMeta& meta);

}  // namespace orvex
