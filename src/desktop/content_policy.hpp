#pragma once
// The page's content security policy: directives and their sources, and the header
// text served with every HTML file.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex {

struct ContentSecurityPolicy {
    std::vector<std::pair<std::string, std::string>> directives;  // name, blank-separated sources

    // "name sources; name sources", with `script_hashes` (and 'self' when absent) added to script-src.
    std::string render(const std::vector<std::string>& script_hashes = {}) const;
};

ContentSecurityPolicy default_content_security_policy();

}  // namespace orvex
