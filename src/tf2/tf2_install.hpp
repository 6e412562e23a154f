#pragma once
// One TF2 installation and how it is found.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace orvex {

struct Tf2Install {
    std::filesystem::path gameDir;
    std::filesystem::path tfDir;
    std::filesystem::path customDir;
    std::optional<std::string> patchVersion;
    std::string source;  // "manual" or "auto"
};

// {"gameDir","tfDir","customDir","patchVersion","source"} in that order.
nlohmann::ordered_json tf2_install_to_json(const Tf2Install& install);

}  // namespace orvex
