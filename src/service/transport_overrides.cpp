/*
 * Checks connect-to entries and picks the two transport options out of an argument list.
 * take_transport_option is called with an index into the arguments; it hands a connect-to value to
 * check_connect_to, which splits it into fields and tests hosts before ports. Overrides and index
 * change only once a value has been accepted.
 */
#include "service/transport_overrides.hpp"

#include <fmt/format.h>

namespace orvex {

namespace {

// Splits at ':' outside brackets, so "[::1]" stays one field.
std::vector<std::string_view> split_fields(std::string_view entry) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    bool bracket = false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '[') bracket = true;
        else if (entry[i] == ']') bracket = false;
        else if (entry[i] == ':' && !bracket) {
            fields.push_back(entry.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last colon is always a field, so "a:1:b:" gives four fields with the last
    // one empty, and the port check refuses it. An unclosed "[" hides later colons, which leaves
    // too few fields.
    fields.push_back(entry.substr(start));
    return fields;
}

bool valid_port(std::string_view port) {
    // Five digits reach at most 99999, so the sum below cannot overflow. Leading zeros pass within
    // that length: "00080" is 80.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool valid_host(std::string_view host) {
    if (host.empty()) return false;
    // Read as unsigned, bytes from 0x80 up stay above the 0x20 limit, so non-ASCII hosts pass.
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@') return false;
    // Brackets must come as a pair with something between them: "[::1]" passes, while "[]" and
    // "[::1" do not.
    if (host.front() == '[' || host.back() == ']') return host.size() > 2 && host.front() == '[' && host.back() == ']';
    return true;
}

}  // namespace

std::expected<void, std::string> check_connect_to(std::string_view entry) {
    auto fields = split_fields(entry);
    if (fields.size() != 4)
        return std::unexpected(fmt::format("--connect-to \"{}\": expected HOST:PORT:ADDR:PORT", entry));
    if (!valid_host(fields[0]) || !valid_host(fields[2]))
        return std::unexpected(fmt::format("--connect-to \"{}\": a host is empty or malformed", entry));
    if (!valid_port(fields[1]) || !valid_port(fields[3]))
        return std::unexpected(fmt::format("--connect-to \"{}\": a port is not a number from 1 to 65535", entry));
    return {};
}

std::expected<bool, std::string> take_transport_option(std::span<const std::string> args, std::size_t& i,
                                                       TransportOverrides& overrides) {
    if (i >= args.size()) return false;
    const std::string& name = args[i];
    if (name != "--cacert" && name != "--connect-to") return false;
    if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
    const std::string& value = args[i + 1];
    if (name == "--cacert") {
        if (overrides.extra_ca_file) return std::unexpected(std::string("--cacert given twice"));
        if (value.empty()) return std::unexpected(std::string("--cacert needs a file"));
        overrides.extra_ca_file = value;
    } else {
        auto checked = check_connect_to(value);
        if (!checked) return std::unexpected(checked.error());
        overrides.connect_to.push_back(value);
    }
    // Steps over the option and its value, so the caller must not advance the index again after
    // true.
    i += 2;
    return true;
}

}  // namespace orvex
