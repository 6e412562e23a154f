/*
 * Decides whether a member's stored name can become a relative path, and tells marker and folder
 * names apart. In backup_entry_components, prefix_length skips a Windows prefix, next_component
 * splits the rest, and each component must pass is_windows_file_name before it is kept; the
 * entry-name rule and the top folder are checked once ".." has been resolved. All of it works on
 * text alone: no state is kept and the file system is not touched.
 */
#include "custom/backup/member_paths.hpp"

#include <array>

#include "core/text.hpp"
#include "custom/backup/backup_format.hpp"
#include "tf2/entry_names.hpp"
#include "tf2/folder_names.hpp"

namespace orvex {

namespace {

constexpr std::string_view kPackMarkerName = ".orvex-pack.json";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_superscript_digit(char32_t c) {
    return c == U'\u00B9' || c == U'\u00B2' || c == U'\u00B3' || (c >= U'\u2074' && c <= U'\u2079');
}

// "Con .txt" is cut to "Con ", then to "con", and matches. "com10" does not: its rest is two bytes
// long and the first code point ends after one.
bool is_windows_device_name(std::string_view name) {
    std::size_t end = name.find_first_of(".:");
    std::string_view base = name.substr(0, end);
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string lower = ascii_lower(base);
    static constexpr std::array<std::string_view, 8> kPlain = {"con",    "prn",     "aux",    "nul",
                                                               "conin$", "conout$", "clock$", "config$"};
    for (std::string_view d : kPlain)
        if (lower == d) return true;
    if (lower.size() < 4 || (lower.substr(0, 3) != "com" && lower.substr(0, 3) != "lpt")) return false;
    std::string_view rest = std::string_view(lower).substr(3);
    if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
    std::size_t pos = 0;
    // A superscript digit takes two or three bytes in UTF-8, so the test is that one code point
    // uses up the whole rest.
    char32_t c = next_code_point(rest, pos);
    return pos == rest.size() && is_superscript_digit(c);
}

// The next component starting at `pos` (separators before it skipped); empty at the end.
std::string_view next_component(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    std::size_t start = pos;
    while (pos < text.size() && !is_separator(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading Windows prefix: \\server\share, \\?\X:, \\?\UNC\server\share,
// \\.\device, or a drive "X:". Its root separator is left to the caller.
std::size_t prefix_length(std::string_view text) {
    if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
        std::size_t pos = 2;
        std::string_view first = next_component(text, pos);
        if (first == "?" || first == ".") {
            std::string_view second = next_component(text, pos);
            if (first == "?" && ascii_iequals(second, "unc")) {
                next_component(text, pos);  // server
                next_component(text, pos);  // share
            }
            return pos;
        }
        next_component(text, pos);  // the share after the server
        return pos;
    }
    // "C:custom/a" and "C:/custom/a" both reduce to custom and a, since next_component skips a
    // separator if there is one.
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return 2;
    return 0;
}

}  // namespace

bool is_windows_file_name(std::string_view component) {
    if (component.empty() || !is_valid_utf8(component)) return false;
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < component.size();) {
        char32_t c = next_code_point(component, pos);
        // Code points from U+10000 up take a surrogate pair in UTF-16: 128 of them make 256 units
        // and are refused, while 127 make 254 and pass.
        units += c >= 0x10000 ? 2 : 1;
        if (c < 0x20 || c == 0x7F) return false;
        switch (c) {
            case '/': case '\\': case ':': case '<': case '>': case '"': case '|': case '?': case '*': return false;
            default: break;
        }
    }
    if (units >= 256) return false;
    // Windows drops trailing dots and spaces, so "a." and "a" would name one file. This also
    // refuses "." and "..", which is why backup_entry_components deals with those first.
    if (component.back() == '.' || component.back() == ' ') return false;
    return !is_windows_device_name(component);
}

bool is_backup_component(std::string_view component) {
    return is_windows_file_name(component) && is_safe_entry_name(component);
}

std::optional<std::vector<std::string>> backup_entry_components(std::string_view name) {
    // The prefix is skipped without a check of its characters, so the whole name is searched for
    // NUL here.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> kept;
    // A prefix and the root separator can only open a name, where nothing is kept yet.
    std::size_t pos = prefix_length(name);
    while (true) {
        std::string_view component = next_component(name, pos);
        if (component.empty()) break;
        if (component == ".") continue;
        if (component == "..") {
            // "a/../custom/b" gives custom and b, but "custom/../../b" finds nothing left to
            // remove and is refused.
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        if (!is_windows_file_name(component)) return std::nullopt;
        kept.emplace_back(component);
    }
    // Only components that survived ".." are held to this rule, whereas the Windows rule above
    // also refuses a name for a component that a later ".." would remove.
    for (const std::string& component : kept)
        if (!is_safe_entry_name(component)) return std::nullopt;
    if (kept.empty() || (kept.front() != "custom" && kept.front() != kDisabledFolderName)) return std::nullopt;
    return kept;
}

bool is_backup_marker_name(std::string_view stored_name) { return stored_name == kBackupMarkerName; }

// Must be asked of the stored name: backup_entry_components drops the trailing separator.
bool is_folder_member_name(std::string_view name) { return !name.empty() && is_separator(name.back()); }

bool is_pack_marker_entry(std::span<const std::string> components) {
    return components.size() == 3 && pack_folder_name(components[1]).has_value() &&
           ascii_iequals(components[2], kPackMarkerName);
}

// The components must be relative, as they are from backup_entry_components: appending an absolute
// path with /= would replace the base.
std::filesystem::path join_components(const std::filesystem::path& base, std::span<const std::string> components) {
    std::filesystem::path p = base;
    for (const std::string& c : components) p /= c;
    return p;
}

}  // namespace orvex
