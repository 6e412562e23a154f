// Files that two or more enabled entries provide at once.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "custom/custom_listing.hpp"

namespace orvex {

void find_conflicts(CustomListing& listing) {
    struct Provided {
        std::string_view path;
        std::uint32_t entry;
    };
    // One flat sorted list: a few bytes per file, even for archives with tens of
    // thousands of paths.
    std::vector<Provided> provided;
    std::size_t total = 0;
    for (const CustomEntry& entry : listing.entries)
        if (entry.enabled) total += entry.files.size();
    provided.reserve(total);
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const CustomEntry& entry = listing.entries[i];
        if (!entry.enabled) continue;
        for (std::string_view file : entry.files) {
            // Files at an entry's top level (a readme, a pack's marker) compete for nothing.
            if (file.find('/') == std::string_view::npos) continue;
            provided.push_back({file, static_cast<std::uint32_t>(i)});
        }
    }
    std::sort(provided.begin(), provided.end(), [](const Provided& a, const Provided& b) {
        if (int c = a.path.compare(b.path); c != 0) return c < 0;
        return a.entry < b.entry;
    });

    listing.conflicts.clear();
    listing.conflictCount = 0;
    std::unordered_map<std::string_view, std::uint64_t> counts;
    std::vector<std::string_view> names;
    for (std::size_t start = 0; start < provided.size();) {
        std::size_t end = start + 1;
        while (end < provided.size() && provided[end].path == provided[start].path) ++end;
        if (end - start > 1) {
            names.clear();
            for (std::size_t k = start; k < end; ++k) {
                if (k > start && provided[k].entry == provided[k - 1].entry) continue;
                // An archive listing one path twice does not compete with itself, and two
                // entries whose on-disk names read as the same text count as one name.
                std::string_view name = listing.entries[provided[k].entry].name;
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            }
            if (names.size() >= 2) {
                ++listing.conflictCount;
                for (std::string_view name : names) ++counts[name];
                if (listing.conflicts.size() < kMaxListedConflicts)
                    listing.conflicts.push_back({std::string(provided[start].path), {names.begin(), names.end()}});
            }
        }
        start = end;
    }
    for (CustomEntry& entry : listing.entries) {
        auto it = entry.enabled ? counts.find(entry.name) : counts.end();
        entry.conflicts = it == counts.end() ? 0 : it->second;
    }
}

}  // namespace orvex
