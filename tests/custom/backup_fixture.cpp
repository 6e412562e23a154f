/*
 * Turns folder trees into maps of path to digest, so that backup and restore tests can compare a
 * live folder, a snapshot and an extraction by value. digest_tree does the walk,
 * top_folders_digest joins its results for the two custom folders, and misplaced_files counts
 * where each earlier file is now. The other helpers unpack a failed reply and set file times.
 */
#include "custom/backup_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/fsutil.hpp"

namespace orvex::test {

namespace fs = std::filesystem;

TreeDigest digest_tree(const fs::path& root) {
    TreeDigest out;
    std::error_code ec;
    // An error ends the walk without throwing, so a missing root gives an empty digest.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        // Links are tested first because is_directory follows them, and a link to a folder would
        // be taken for the folder.
        if (it->is_symlink()) {
            out[rel] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            // A folder with content is already implied by the paths below it.
            if (fs::is_empty(it->path())) out[rel] = "folder";
        } else {
            auto sha = hash_file(it->path());
            out[rel] = std::to_string(it->file_size()) + ":" + (sha ? *sha : "unreadable");
        }
    }
    return out;
}

TreeDigest top_folders_digest(const fs::path& root) {
    TreeDigest out;
    for (const char* top : {"custom", "custom_disabled"})
        for (auto& [rel, digest] : digest_tree(root / top)) out[std::string(top) + "/" + rel] = digest;
    return out;
}

std::map<std::string, int> misplaced_files(const TreeDigest& before, const std::vector<fs::path>& roots) {
    std::vector<TreeDigest> now;
    for (const auto& r : roots) now.push_back(top_folders_digest(r));
    std::map<std::string, int> out;
    for (const auto& [path, digest] : before) {
        // An empty folder may exist in several places without any file being doubled.
        if (digest == "folder") continue;
        int places = 0;
        for (const auto& d : now) {
            auto it = d.find(path);
            if (it != d.end() && it->second == digest) ++places;
        }
        // 0 means lost or changed, 2 or more means copied. A file found in both of two roots gives
        // 2.
        if (places != 1) out[path] = places;
    }
    return out;
}

Failure failure_of(const Reply& reply) {
    EXPECT_FALSE(reply.ok) << reply.payload;
    auto j = nlohmann::ordered_json::parse(reply.payload);
    // dump() gives the JSON form, so a plain string keeps its quotes.
    if (!j.is_object()) return {"", j.dump()};
    return {j["code"].get<std::string>(), j["message"].get<std::string>()};
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + path.string());
}

}  // namespace orvex::test
