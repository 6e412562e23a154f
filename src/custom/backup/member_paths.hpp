#pragma once
// Member names of a backup archive as paths: the reduction of a stored name to the
// components of a relative path below the tf folder, and the member kinds the
// restore tells apart. A name is outside input: whatever could step out of the
// extraction folder, name a device, or mean something else on another system is
// refused here, before anything is written.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// A name the Windows file system would take as one file name: fewer than 256 UTF-16
// code units, none of / \ : < > " | ? *, nothing below U+0020 and no U+007F, no
// trailing dot or space, and no device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// CLOCK$, CONFIG$, COM1-9, LPT1-9 with digits or superscript digits), which is tested
// on the text before the first "." or ":", trailing spaces removed, ASCII case ignored.
// Backups move between systems, so a name must be good on both.
bool is_windows_file_name(std::string_view component);

// One component of a member path: a Windows file name that also passes the entry-name rule.
bool is_backup_component(std::string_view component);

// The member's name (text) reduced to path components: "/" and "\" both separate;
// a leading drive or UNC prefix and root separator are dropped; "." is dropped; ".."
// removes the last kept component. None when the name holds NUL, ".." would leave
// the root, a component breaks is_backup_component, nothing is kept, or the first
// component is not exactly "custom" or "custom_disabled".
std::optional<std::vector<std::string>> backup_entry_components(std::string_view name);

// Exactly "orvex-backup.json", byte for byte: the archive's root, this letter case.
bool is_backup_marker_name(std::string_view stored_name);

// A name that ends in "/" or "\".
bool is_folder_member_name(std::string_view name);

// top folder / a pack folder name / ".orvex-pack.json" in any ASCII case: an installed
// pack's marker, which a restore never writes.
bool is_pack_marker_entry(std::span<const std::string> components);

std::filesystem::path join_components(const std::filesystem::path& base, std::span<const std::string> components);

}  // namespace orvex
