/*
 * Turns each request into a URI and hands it to GLib's default handler. URLs go straight in, while
 * paths first pass through file_uri, whose failure ends the request. Showing an item asks the file
 * manager on the session bus first and falls back to opening the folder around it. GLib errors are
 * turned into OpenFailure values before their handles release them.
 */
#include <memory>

#include <gio/gio.h>

#include "platform/glib_handles.hpp"
#include "platform/opener.hpp"

namespace orvex {
namespace {

// GLib's error as it stands, or `otherwise` when the call failed without one.
OpenFailure failure_from(const GError* error, std::string otherwise) {
    if (!error) return OpenFailure{{}, 0, std::move(otherwise)};
    const char* domain = g_quark_to_string(error->domain);
    return OpenFailure{domain ? domain : "", error->code, error->message ? error->message : std::move(otherwise)};
}

OpenResult launch_uri(const char* uri) {
    ErrorHandle error;
    if (g_app_info_launch_default_for_uri(uri, nullptr, out_param(error))) return {};
    return std::unexpected(failure_from(error.get(), std::string("cannot open ") + uri));
}

std::expected<std::string, OpenFailure> file_uri(const std::filesystem::path& path) {
    ErrorHandle error;
    GlibString uri(g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, out_param(error)));
    if (!uri) return std::unexpected(failure_from(error.get(), "invalid path"));
    return std::string(uri.get());
}

class GioOpener final : public Opener {
public:
    OpenResult open_url(const std::string& url) override { return launch_uri(url.c_str()); }

    OpenResult open_path(const std::filesystem::path& path) override {
        auto uri = file_uri(path);
        if (!uri) return std::unexpected(uri.error());
        return launch_uri(uri->c_str());
    }

    OpenResult reveal(const std::filesystem::path& item) override {
        auto uri = file_uri(item);
        if (!uri) return std::unexpected(uri.error());
        ErrorHandle bus_error;
        GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_param(bus_error)));
        if (bus) {
            const gchar* uris[] = {uri->c_str(), nullptr};
            ErrorHandle call_error;
            // The call takes over the floating reference of the argument tuple. It waits at most
            // 5000 ms for the reply, and an error here or from the bus is dropped, since the
            // fallback reports its own.
            VariantRef result(g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, out_param(call_error)));
            if (result) return {};
        }
        // No file manager answers on the bus: open the containing folder instead.
        return open_path(item.parent_path());
    }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<GioOpener>(); }

}  // namespace orvex
