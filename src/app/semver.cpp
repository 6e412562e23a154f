/*
 * Parses version texts strictly and tells whether two versions differ; it defines no order between
 * them. The parser works from the right, cutting off build metadata, then the pre-release part,
 * and passing what is left to the three numbers. The first problem found ends the parse and is
 * returned as text.
 */
#include "app/semver.hpp"

#include <fmt/format.h>

namespace orvex {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty text, so callers test for that first.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// "0" passes and "01" does not. At most 19 digits are read, which keeps the sum below 2^64.
std::expected<std::uint64_t, std::string> number(std::string_view s, std::string_view what) {
    if (s.empty() || !all_digits(s)) return std::unexpected(fmt::format("the {} version is not a number", what));
    if (s.size() > 1 && s.front() == '0') return std::unexpected(fmt::format("the {} version has a leading zero", what));
    if (s.size() > 19) return std::unexpected(fmt::format("the {} version is too large", what));
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

// Splits at dots; a leading, doubled or trailing dot leaves an empty piece and is refused. Under
// numeric_rule "rc.01" fails, while "rc.0a" passes because "0a" is not all digits.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view s, bool numeric_rule,
                                                                 std::string_view what) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return std::unexpected(fmt::format("an empty {} identifier", what));
        for (char c : id)
            if (!is_identifier_char(c)) return std::unexpected(fmt::format("a {} identifier has a character other than 0-9, A-Z, a-z and -", what));
        if (numeric_rule && id.size() > 1 && id.front() == '0' && all_digits(id))
            return std::unexpected(fmt::format("a numeric {} identifier has a leading zero", what));
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // The plus has to be looked for before the dash, since build metadata may hold dashes:
    // "1.0.0+a-b" has no pre-release part.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(rest.substr(plus + 1), false, "build");
        if (!build) return std::unexpected(build.error());
        v.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    // Only the first dash separates, so "1.0.0-a-b" has the single identifier "a-b".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(rest.substr(dash + 1), true, "pre-release");
        if (!pre) return std::unexpected(pre.error());
        v.pre = std::move(*pre);
        rest = rest.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::unexpected(std::string("expected MAJOR.MINOR.PATCH"));
        auto n = number(rest.substr(0, dot), names[i]);
        if (!n) return std::unexpected(n.error());
        *parts[i] = *n;
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
    }
    return v;
}

// Compares member by member, so "1.0.0" and "1.0.0+5" differ.
bool version_differs(const SemVer& running, const SemVer& release) { return !(running == release); }

}  // namespace orvex
