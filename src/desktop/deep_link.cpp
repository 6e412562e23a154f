#include "desktop/deep_link.hpp"

#include <fstream>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace orvex {

std::vector<std::string> configured_schemes(const AppConfiguration& config) {
    std::vector<std::string> out;
    auto link = config.plugins.find("deep-link");
    if (link == config.plugins.end() || !link->is_object()) return out;
    auto desktop = link->find("desktop");
    if (desktop == link->end() || !desktop->is_object()) return out;
    auto schemes = desktop->find("schemes");
    if (schemes == desktop->end() || !schemes->is_array()) return out;
    for (const auto& s : *schemes)
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    std::vector<std::string> out;
    for (const auto& arg : args) {
        auto colon = arg.find(':');
        if (colon == std::string::npos) continue;
        std::string scheme = ascii_lower(std::string_view(arg).substr(0, colon));
        bool ours = false;
        for (const auto& s : schemes) ours = ours || ascii_lower(s) == scheme;
        if (ours && g_uri_is_valid(arg.c_str(), G_URI_FLAGS_NONE, nullptr)) out.push_back(arg);
    }
    return out;
}

std::string desktop_exec_quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    // The desktop-entry reader unescapes "\\" once more before it splits the line.
    std::string escaped;
    for (char c : out) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string desktop_entry_text(const std::filesystem::path& executable, const std::string& product_name,
                               const std::vector<std::string>& schemes) {
    std::string mime;
    for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={} %u\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType={}\n",
        product_name, desktop_exec_quote(executable.string()), mime);
}

Status register_url_schemes(const std::filesystem::path& applications_dir, const std::filesystem::path& executable,
                            const std::string& product_name, const std::vector<std::string>& schemes) {
    std::error_code ec;
    std::filesystem::create_directories(applications_dir, ec);
    if (ec) return fail(io_error(ec));
    const auto file = applications_dir / kDesktopFileName;
    const auto tmp = applications_dir / (std::string(kDesktopFileName) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << desktop_entry_text(executable, product_name, schemes);
        if (!out) return fail(io_error_text("cannot write " + tmp.string()));
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) return fail(io_error(ec));

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (!info) return fail(invalid_input("cannot read " + file.string()));
    for (const auto& scheme : schemes) {
        GError* error = nullptr;
        std::string type = "x-scheme-handler/" + scheme;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
            std::string text = error ? error->message : "cannot set the default handler of " + type;
            if (error) g_error_free(error);
            g_object_unref(info);
            return fail(invalid_input(text));
        }
    }
    g_object_unref(info);
    return {};
}

}  // namespace orvex
