#pragma once
// The rule every URL a pack file is fetched from must pass: https, a domain
// host (no address literal in any form, not localhost), no user info and no
// port but 443. The host is judged the way the transfer will see it: after the
// URL parser's own normalising, percent-decoding and IDNA mapping, so neither
// "0x7f.1" nor full-width digits nor "localhost." slip through as a name.

#include <string_view>

namespace orvex {

inline constexpr std::size_t kMaxFileUrlBytes = 1024;

// "localhost" in any ASCII case, with or without a trailing dot, and every name below it.
bool is_localhost(std::string_view host);

bool is_allowed_file_url(std::string_view url);

}  // namespace orvex
