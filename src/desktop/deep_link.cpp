/*
 * Picks the links of given schemes out of a command line, and writes a desktop entry that makes
 * the program their handler. The entry is built in memory first, starting with the quoted program
 * path, and both the text form and the registration use that one builder. Registration then has a
 * fixed order: the directory, the file, the app info read back from that file, and last the
 * default handler for each scheme. A failure after the save leaves the file in place.
 */
#include "desktop/deep_link.hpp"

#include <memory>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "platform/glib_handles.hpp"

namespace orvex {

std::vector<std::string> deep_links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    std::vector<std::string> out;
    for (const auto& arg : args) {
        auto colon = arg.find(':');
        if (colon == std::string::npos) continue;
        std::string scheme = ascii_lower(std::string_view(arg).substr(0, colon));
        bool ours = false;
        for (const auto& s : schemes) ours = ours || ascii_lower(s) == scheme;
        // The scheme test alone would also pass malformed text, so the whole argument must parse
        // as a URI too. It is returned as given, with its letter case kept.
        if (ours && g_uri_is_valid(arg.c_str(), G_URI_FLAGS_NONE, nullptr)) out.push_back(arg);
    }
    return out;
}

std::optional<std::string> desktop_exec_quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        // Where char is signed, the bytes of UTF-8 text are negative and would count as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    // The desktop-entry reader unescapes "\\" once more before it splits the line.
    std::string escaped;
    // Two rounds of escaping add up: a $ in the path is \$ after the first loop and \\$ here, and
    // a single backslash ends as four.
    for (char c : out) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

namespace {

constexpr const char* kGroup = "Desktop Entry";

Result<KeyFileRef> desktop_entry(const std::filesystem::path& executable, const std::string& product_name,
                                 const std::vector<std::string>& schemes) {
    auto exec = desktop_exec_quote(executable.string());
    if (!exec) return fail(invalid_input("the program's path has a control character: " + executable.string()));
    KeyFileRef file(g_key_file_new());
    g_key_file_set_string(file.get(), kGroup, "Type", "Application");
    g_key_file_set_string(file.get(), kGroup, "Name", product_name.c_str());
    // Already in the key file's escaped form, so it goes in as it is.
    g_key_file_set_value(file.get(), kGroup, "Exec", (*exec + " %u").c_str());
    g_key_file_set_boolean(file.get(), kGroup, "Terminal", FALSE);
    g_key_file_set_boolean(file.get(), kGroup, "NoDisplay", TRUE);
    std::vector<std::string> types;
    for (const auto& s : schemes) types.push_back("x-scheme-handler/" + s);
    // list points into the strings of types, so it is filled only once types is complete; a later
    // push_back there could move them.
    std::vector<const gchar*> list;
    for (const auto& t : types) list.push_back(t.c_str());
    g_key_file_set_string_list(file.get(), kGroup, "MimeType", list.data(), list.size());
    return file;
}

std::string key_file_text(GKeyFile* file) {
    gsize length = 0;
    GlibString data(g_key_file_to_data(file, &length, nullptr));
    // A null result gives an empty string, and the explicit length avoids a search for the
    // terminator.
    return data ? std::string(data.get(), length) : std::string();
}

}  // namespace

Result<std::string> desktop_entry_text(const std::filesystem::path& executable, const std::string& product_name,
                                       const std::vector<std::string>& schemes) {
    auto entry = desktop_entry(executable, product_name, schemes);
    if (!entry) return fail(entry.error());
    return key_file_text(entry->get());
}

Status register_url_schemes(const std::filesystem::path& applications_dir, const std::filesystem::path& executable,
                            const std::string& product_name, const std::vector<std::string>& schemes) {
    const auto file = applications_dir / kDesktopFileName;
    auto entry = desktop_entry(executable, product_name, schemes);
    if (!entry) {
        // An entry from an earlier start would still launch whatever it names.
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return fail(entry.error());
    }
    std::error_code ec;
    std::filesystem::create_directories(applications_dir, ec);
    if (ec) return fail(io_error(ec));
    ErrorHandle save_error;
    if (!g_key_file_save_to_file(entry->get(), file.c_str(), out_param(save_error)))
        return fail(io_error_text(save_error ? save_error->message : "cannot write " + file.string()));

    // The app info is loaded from the saved file, so this cannot come before the save.
    GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return fail(invalid_input("cannot read " + file.string()));
    for (const auto& scheme : schemes) {
        std::string type = "x-scheme-handler/" + scheme;
        ErrorHandle error;
        // Schemes handled before a failure keep their new default; nothing is rolled back.
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), out_param(error)))
            return fail(invalid_input(error ? error->message : "cannot set the default handler of " + type));
    }
    return {};
}

}  // namespace orvex
