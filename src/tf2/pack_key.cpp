/*
 * Tests each byte against ASCII ranges, so uppercase letters, dots, slashes and non-ASCII bytes
 * all fail.
 */
#include "tf2/pack_key.hpp"

namespace orvex {

bool is_valid_pack_key(std::string_view key) {
    if (key.empty() || key.size() > 48 || key.front() == '-') return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace orvex
