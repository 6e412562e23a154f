// embed_assets ROOT OUT.cpp FUNCTION: compiles every file below ROOT into a C++
// source that defines `const AssetTable& FUNCTION()`. Runs at build time.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "desktop/gen/asset_pack.hpp"

namespace fs = std::filesystem;

// Exit codes tell a build apart: 2 for a wrong argument count, 1 for an exception during the work,
// 0 once OUT is in place.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: embed_assets ROOT OUT.cpp FUNCTION\n", stderr);
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<orvex::assetgen::SourceFile> files;
    try {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // The key is the path below ROOT with forward slashes and a leading one: with ROOT
            // `ui`, the file `ui/js/app.js` becomes `/js/app.js`.
            files.push_back({"/" + entry.path().lexically_relative(root).generic_string(), bytes.str()});
        }
        if (files.empty()) throw std::runtime_error("no files below " + root.string());
        auto pack = orvex::assetgen::pack_assets(std::move(files));
        const fs::path out = argv[2];
        // Written beside OUT and renamed over it, so a run that throws while packing or writing
        // leaves the previous OUT as it was. The inner block closes the stream, which flushes it,
        // before the rename.
        const fs::path tmp = out.string() + ".tmp";
        {
            std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
            o << orvex::assetgen::emit_cpp(pack, argv[3]);
            if (!o) throw std::runtime_error("cannot write " + tmp.string());
        }
        fs::rename(tmp, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "embed_assets: %s\n", e.what());
        return 1;
    }
    return 0;
}
