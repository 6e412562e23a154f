#pragma once
// Folders of ours beside the game's custom folder in the tf folder.

#include <string_view>

namespace orvex {

// Where installs and restores assemble before their swap.
inline constexpr std::string_view kStagingFolderName = "orvex_staging";
// Where disabled custom entries and packs are kept.
inline constexpr std::string_view kDisabledFolderName = "custom_disabled";

}  // namespace orvex
