// make_icons DIR: draws the program's icons into DIR: window-icon.png (128 px) and
// the four tray pictures tray-16.png, tray-20.png, tray-24.png and tray-32.png.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <cairo.h>

namespace {

// Adds only the path; the caller fills it. The arcs run clockwise from the top right corner, and
// cairo_arc draws the straight edge from the end of the previous arc by itself. The new sub-path
// keeps the first arc from being joined to an older point.
void rounded_square(cairo_t* cr, double x, double y, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + size - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + size - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A warm tile with a light ring broken by a diagonal slash: the Orvex mark.
bool draw(const std::string& path, int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size;
    // Small pictures get a fixed half pixel of margin; from there it grows with the size: 1.28 px
    // at 32 and 5.12 px at 128.
    const double inset = s <= 24 ? 0.5 : s * 0.04;

    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, s, s);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.96, 0.45, 0.16);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.78, 0.20, 0.10);
    rounded_square(cr, inset, inset, s - 2 * inset, s * 0.22);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);

    const double c = s / 2, r = s * 0.27;
    // The lower limit acts only below about 15 px; a 16 px picture already gets 1.76.
    cairo_set_line_width(cr, std::max(1.6, s * 0.11));
    cairo_set_source_rgb(cr, 1.0, 0.97, 0.92);
    // Runs from 14.4 to 255.6 degrees, clockwise as y points down, which leaves the upper right
    // open for the slash.
    cairo_arc(cr, c, c, r, M_PI * 0.08, M_PI * 1.92 - M_PI * 0.5);
    cairo_stroke(cr);
    // Set after the ring is stroked, so only the slash gets round ends.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, c + r * 0.15, c - r * 0.15);
    cairo_line_to(cr, c + r * 1.05, c - r * 1.05);
    cairo_stroke(cr);

    cairo_destroy(cr);
    // A surface that could not be created is an error object cairo still accepts, so that failure
    // also shows up here.
    bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_icons DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = draw(dir + "/window-icon.png", 128);
    // draw() stands left of `&&` so that the remaining sizes are still drawn after one fails.
    for (int size : {16, 20, 24, 32}) ok = draw(dir + "/tray-" + std::to_string(size) + ".png", size) && ok;
    if (!ok) std::fputs("make_icons: cannot write the pictures\n", stderr);
    return ok ? 0 : 1;
}
