#pragma once
// Name rules of the custom folder: which names may stand for an entry (or one
// component of a path below the custom folders), pack folder names, operation keys
// of entry changes, the numbered parts of a VPK, and ZIP member names as text.
// All of them are pure functions of text; lengths count UTF-8 bytes.

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// 1 to 255 bytes of UTF-8; no leading space; no trailing dot or space; none of
// / \ : < > " | ? *; no control character; no reserved device name. Bytes that
// are not UTF-8 are refused: an entry is named by the text the listing shows.
bool is_safe_entry_name(std::string_view name);

// Any character in U+0000-U+001F or U+007F-U+009F.
bool has_control_char(std::string_view name);

// The base before the first ".", trailing white space removed, ASCII-lower-cased,
// is one of con, prn, aux, nul, com0-9, lpt0-9, conin$, conout$, clock$.
bool is_reserved_device_name(std::string_view name);

// The ASCII-lower-cased name when it is "orvex-" + a valid pack key in any ASCII
// case, so every spelling of one pack's folder compares equal.
std::optional<std::string> pack_folder_name(std::string_view name);

// "content:" + key for a pack folder ("orvex-" + a valid pack key, any ASCII case),
// otherwise "custom:entry:" + the ASCII-lower-cased name.
std::string entry_operation_key(std::string_view name);

// The ASCII-lower-cased name without "_dir.vpk" when it ends so (any case).
std::optional<std::string> vpk_dir_base(std::string_view name);

// `file_name` is `base` + "_" + three ASCII digits + ".vpk", compared ASCII-case-insensitively.
bool is_vpk_chunk_of(std::string_view base, std::string_view file_name);

// A stored ZIP member name as text: valid UTF-8 unchanged, anything else decoded
// byte by byte as code page 437.
std::string zip_entry_name(std::string_view stored);

}  // namespace orvex
