/*
 * Splits a pack version into files to keep, fetch and remove by looking each manifest path up in
 * an index of the local list; it touches no disk, so the plan is only as true as that list.
 */
#include "content/install_plan.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvex {

InstallPlan plan_install(const std::vector<ManifestFile>& manifest_files, const std::vector<LocalFile>& local_files) {
    std::unordered_map<std::string_view, const LocalFile*> local;
    local.reserve(local_files.size());
    for (const LocalFile& f : local_files) local.insert_or_assign(std::string_view(f.path), &f);

    InstallPlan plan;
    std::unordered_set<std::string_view> listed;
    listed.reserve(manifest_files.size());
    for (const ManifestFile& f : manifest_files) {
        listed.insert(f.path);
        auto it = local.find(f.path);
        const bool same = it != local.end() && it->second->sha256 == f.sha256 && it->second->size == f.size;
        (same ? plan.reuse : plan.download).push_back(f);
    }
    // Say the local files are a, b and c, and the manifest lists a unchanged, b with a new digest,
    // and d: a is reused, b and d are downloaded, and only c is removed, because b is still
    // listed.
    for (const auto& [path, file] : local)
        if (!listed.contains(path)) plan.remove.emplace_back(path);
    // std::string compares as unsigned bytes, a text before any longer one it starts.
    std::sort(plan.remove.begin(), plan.remove.end());
    return plan;
}

std::vector<LocalFile> local_file_from_manifest(const std::vector<ManifestFile>& files) {
    std::vector<LocalFile> out;
    out.reserve(files.size());
    for (const ManifestFile& f : files) out.push_back(LocalFile{f.path, f.size, f.sha256});
    return out;
}

}  // namespace orvex
