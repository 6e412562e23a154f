/*
 * Decides which names may be used for entries and derives comparable forms from them.
 * is_safe_entry_name combines the length, character, encoding and device-name tests, while
 * entry_operation_key builds on pack_folder_name so that a pack folder gets its pack's key. Case
 * folding is ASCII only throughout, so names that differ in the case of other letters stay
 * distinct. The functions share no state beyond constants.
 */
#include "tf2/entry_names.hpp"

#include <array>

#include "core/operations.hpp"
#include "core/text.hpp"
#include "tf2/pack_key.hpp"

namespace orvex {

namespace {

constexpr std::size_t kMaxEntryNameBytes = 255;
constexpr std::string_view kForbiddenChars = "/\\:<>\"|?*";
constexpr std::string_view kVpkDirSuffix = "_dir.vpk";

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The upper half of code page 437, the encoding ZIP names have without the UTF-8 flag.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool has_control_char(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        std::size_t n = utf8_sequence_length(name, i);
        if (n == 0) {  // not UTF-8 at all: no character to test here
            ++i;
            continue;
        }
        // Decoding works on a copy of the index, so the loop advances by the sequence length
        // alone.
        std::size_t pos = i;
        if (is_control(next_code_point(name, pos))) return true;
        i += n;
    }
    return false;
}

bool is_safe_entry_name(std::string_view name) {
    // The empty case must leave here, because back() and front() below need at least one byte.
    if (name.empty() || name.size() > kMaxEntryNameBytes) return false;
    // ASCII bytes never occur inside a multi-byte sequence, so the byte tests below
    // are character tests.
    if (name.back() == '.' || name.back() == ' ') return false;
    if (name.front() == ' ') return false;
    if (name.find_first_of(kForbiddenChars) != std::string_view::npos) return false;
    // This has to be checked separately, since has_control_char skips bytes that are not UTF-8
    // instead of reporting them.
    if (!is_valid_utf8(name)) return false;
    if (has_control_char(name)) return false;
    return !is_reserved_device_name(name);
}

bool is_reserved_device_name(std::string_view name) {
    // Cut at the first dot, so "nul.tar.gz" is tested as "nul". Without a dot the whole name is
    // the base, and a name such as ".con" has an empty base and is not reserved.
    std::string_view base = name.substr(0, name.find('.'));
    // Names come from the file system and may not be UTF-8; white space is then trimmed
    // from the lenient decoding, which keeps every ASCII byte where it was.
    std::string decoded = is_valid_utf8(base) ? std::string(base) : lossy_utf8(base);
    // Trimming comes after the cut, so "con .txt" also counts as "con".
    std::string lower = ascii_lower(trim_unicode_end(decoded));
    // Choosing by length makes the comparisons exact and keeps lower[3] in range: "com1" is
    // reserved, "com10" is not.
    switch (lower.size()) {
        case 3: return lower == "con" || lower == "prn" || lower == "aux" || lower == "nul";
        case 4:
            return (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' && lower[3] <= '9';
        case 6: return lower == "conin$" || lower == "clock$";
        case 7: return lower == "conout$";
        default: return false;
    }
}

// The key is cut out only after the prefix has matched, which keeps substr within the name. The
// lower-cased form is what gets validated and returned.
std::optional<std::string> pack_folder_name(std::string_view name) {
    std::string lower = ascii_lower(name);
    if (lower.starts_with(kPackFolderPrefix) && is_valid_pack_key(std::string_view(lower).substr(kPackFolderPrefix.size())))
        return lower;
    return std::nullopt;
}

std::string entry_operation_key(std::string_view name) {
    // The key is taken from the lower-cased folder name, so every ASCII spelling of a pack folder
    // yields the same operation key.
    if (auto folder = pack_folder_name(name))
        return content_operation_key(std::string_view(*folder).substr(kPackFolderPrefix.size()));
    return "custom:entry:" + ascii_lower(name);
}

std::optional<std::string> vpk_dir_base(std::string_view name) {
    if (name.size() < kVpkDirSuffix.size() || !ends_with_ascii_ci(name, kVpkDirSuffix)) return std::nullopt;
    // "Foo_dir.vpk" has 11 bytes and the suffix 8, which leaves "foo". A name that is only the
    // suffix gives an empty base, not nothing.
    return ascii_lower(name.substr(0, name.size() - kVpkDirSuffix.size()));
}

bool is_vpk_chunk_of(std::string_view base, std::string_view file_name) {
    // base + "_" + "NNN.vpk"
    if (file_name.size() != base.size() + 8) return false;
    if (!starts_with_ascii_ci(file_name, base)) return false;
    std::string_view rest = file_name.substr(base.size());
    return rest[0] == '_' && is_ascii_digit(rest[1]) && is_ascii_digit(rest[2]) && is_ascii_digit(rest[3]) &&
           ascii_iequals(rest.substr(4), ".vpk");
}

std::string zip_entry_name(std::string_view stored) {
    // The choice is made for the whole name: a single malformed sequence sends every high byte
    // through the table.
    if (is_valid_utf8(stored)) return std::string(stored);
    std::string out;
    out.reserve(stored.size() * 2);
    for (char c : stored) {
        auto byte = static_cast<unsigned char>(c);
        // ASCII bytes are the same in both encodings. The table starts at 0x80, so byte 0x82 takes
        // index 2, U+00E9, and is appended as UTF-8.
        if (byte < 0x80) out += c;
        else append_utf8(out, kCp437High[byte - 0x80]);
    }
    return out;
}

}  // namespace orvex
