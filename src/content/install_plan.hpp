#pragma once
// What a new version of a pack needs from the folder it replaces: the manifest
// files to fetch, the ones whose current copy can be kept, and the local files
// the manifest no longer lists.

#include <string>
#include <vector>

#include "content/local_pack.hpp"
#include "content/manifest.hpp"

namespace orvex {

struct InstallPlan {
    std::vector<ManifestFile> download;  // manifest order
    std::vector<ManifestFile> reuse;     // manifest order
    std::vector<std::string> remove;     // sorted byte-wise
};

// A manifest file is reused when a local file has its exact path, digest and
// size (the later of two local entries with one path decides). Pure.
InstallPlan plan_install(const std::vector<ManifestFile>& manifest_files, const std::vector<LocalFile>& local_files);

// The marker's file list for a manifest: path, size and digest of each file.
std::vector<LocalFile> local_file_from_manifest(const std::vector<ManifestFile>& files);

}  // namespace orvex
