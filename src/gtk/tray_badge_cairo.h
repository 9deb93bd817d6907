#pragma once
// The tray image at the sizes a status area asks for, the waiting count drawn on it with cairo
// the way the Qt build draws it with QPainter.

#include "gtk/glib_ptr.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

// The image `side` pixels square: the closest of `images` (the icon set) scaled down to fit,
// or centred at its own size past the largest, with `text` ("3", "9+") in a red badge over the
// image's lower right corner. Empty `text`: the plain image.
[[nodiscard]] CairoSurface draw_tray_image(
    const std::vector<GOwned<GdkPixbuf>>& images, int side, const std::string& text);

// A surface's pixels as ARGB32 in network byte order, not premultiplied: StatusNotifierItem's
// IconPixmap.
[[nodiscard]] std::vector<std::uint8_t> argb_big_endian(cairo_surface_t* surface);

} // namespace quillmere::platform
