#pragma once
// The pack-key rule. A key becomes part of folder names, operation keys and URLs,
// so it is checked before anything else is done with it.

#include <string_view>

namespace orvex {

// 1 to 48 bytes of a-z, 0-9 and "-", the first not "-".
bool is_valid_pack_key(std::string_view key);

inline constexpr std::string_view kPackFolderPrefix = "orvex-";

}  // namespace orvex
