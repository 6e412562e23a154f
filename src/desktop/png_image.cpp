#include "desktop/png_image.hpp"

namespace orvex {

GObjectRef<GdkPixbuf> decode_png(std::string_view png) {
    GObjectRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // Closed either way: a loader dropped while open warns that the picture was cut short.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return nullptr;
    // The loader keeps its own reference; ours outlives it.
    return GObjectRef<GdkPixbuf>::share(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace orvex
