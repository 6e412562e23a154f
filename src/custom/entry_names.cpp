#include "custom/entry_names.hpp"

#include "content/pack_key.hpp"
#include "core/text.hpp"

namespace orvex {

bool is_reserved_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    // Names come from the file system and may not be UTF-8; white space is then trimmed
    // from the lenient decoding, which keeps every ASCII byte where it was.
    std::string decoded = is_valid_utf8(base) ? std::string(base) : lossy_utf8(base);
    std::string lower = ascii_lower(trim_unicode_end(decoded));
    switch (lower.size()) {
        case 3: return lower == "con" || lower == "prn" || lower == "aux" || lower == "nul";
        case 4:
            return (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' && lower[3] <= '9';
        case 6: return lower == "conin$" || lower == "clock$";
        case 7: return lower == "conout$";
        default: return false;
    }
}

std::string entry_operation_key(std::string_view name) {
    std::string lower = ascii_lower(name);
    if (lower.starts_with(kPackFolderPrefix) && is_valid_pack_key(std::string_view(lower).substr(kPackFolderPrefix.size())))
        return "content:" + lower.substr(kPackFolderPrefix.size());
    return "custom:entry:" + lower;
}

}  // namespace orvex
