#pragma once
// Links of our URL scheme: registering the program as the scheme's handler (a
// .desktop file under $XDG_DATA_HOME/applications, made the default for
// x-scheme-handler/<scheme>) and picking the links out of a command line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/error.hpp"

namespace orvex {

inline constexpr const char* kDesktopFileName = "tf.orvex.desktop.desktop";

// The arguments that are URLs of one of the schemes (compared without letter case).
std::vector<std::string> deep_links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// A quoted argument for an Exec line as the key file holds it ("%" doubled, \ " ` $
// escaped, then "\\" once more for the key file's own unescaping). Nothing when the
// argument has a control character: no quoting keeps a line break inside one line.
std::optional<std::string> desktop_exec_quote(const std::string& arg);
// The .desktop entry; INVALID when the program's path cannot be quoted.
Result<std::string> desktop_entry_text(const std::filesystem::path& executable, const std::string& product_name,
                                       const std::vector<std::string>& schemes);

// Writes the .desktop file into `applications_dir` (atomically, through GLib's key
// file) and makes it the default handler of each scheme. The first failure is
// returned; later schemes are not registered. When the entry cannot be written, an
// earlier file of ours is removed rather than left to run something else.
Status register_url_schemes(const std::filesystem::path& applications_dir, const std::filesystem::path& executable,
                            const std::string& product_name, const std::vector<std::string>& schemes);

}  // namespace orvex
