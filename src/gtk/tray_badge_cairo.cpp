/*
 * Draws the tray icon at one size with an optional text badge, and turns the result into bytes for
 * the status area. draw_tray_image picks the best source image, fits and centres it, and hands the
 * rectangle it covers to draw_badge, so the badge follows the picture rather than the square.
 * argb_big_endian then converts Cairo's pixels into straight-alpha A, R, G, B bytes.
 */
#include "gtk/tray_badge_cairo.h"

#include "shared/badge_layout.h"

#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmere::platform {
namespace {

struct CairoDestroy {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

// The shorter side counts, so a 64 by 32 image ranks as 32.
int extent(GdkPixbuf* image)
{
    return std::min(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
}

// The smallest image at least `side` across, else the largest.
GdkPixbuf* closest(const std::vector<GOwned<GdkPixbuf>>& images, int side)
{
    GdkPixbuf* larger = nullptr;
    GdkPixbuf* largest = nullptr;
    // With images of 16, 32 and 64, a side of 24 picks 32 and a side of 128 picks 64. An empty
    // list gives null. The result is borrowed from the list.
    for (const auto& image : images) {
        if (extent(image.get()) >= side && (!larger || extent(image.get()) < extent(larger)))
            larger = image.get();
        if (!largest || extent(image.get()) > extent(largest))
            largest = image.get();
    }
    return larger ? larger : largest;
}

void rounded_rect(cairo_t* cairo, const BadgeBox& box, double radius)
{
    // Limited to half of each side so that the corner arcs cannot overlap: a 20 by 10 box with
    // radius 8 gets 5, which makes a pill.
    const double r = std::min({radius, box.width / 2, box.height / 2});
    constexpr double kQuarter = std::numbers::pi / 2;
    // Starts without a current point; otherwise Cairo would draw a line from it to the first arc.
    // The straight edges come from Cairo joining one arc to the next.
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, box.x + box.width - r, box.y + r, r, -kQuarter, 0);
    cairo_arc(cairo, box.x + box.width - r, box.y + box.height - r, r, 0, kQuarter);
    cairo_arc(cairo, box.x + r, box.y + box.height - r, r, kQuarter, 2 * kQuarter);
    cairo_arc(cairo, box.x + r, box.y + r, r, 2 * kQuarter, 3 * kQuarter);
    cairo_close_path(cairo);
}

void draw_badge(cairo_t* cairo, const BadgeBox& icon, const std::string& text)
{
    const auto size = badge_size(std::min(icon.width, icon.height));
    if (text.empty() || !size)
        return;
    const GOwned<PangoLayout> layout(pango_cairo_create_layout(cairo));
    PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
    // An absolute size is in pixels rather than points, so the desktop's font resolution does not
    // change the badge's text.
    pango_font_description_set_absolute_size(font, size->font_pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    PangoRectangle ink{};
    // The ink box covers the drawn glyphs alone, without the line's own spacing, and badge_layout
    // places the text from it.
    pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
    const auto placed
        = badge_layout(icon, *size, {double(ink.x), double(ink.y), double(ink.width), double(ink.height)});

    cairo_save(cairo);
    cairo_set_antialias(cairo, CAIRO_ANTIALIAS_GRAY);
    rounded_rect(cairo, placed.badge, placed.radius);
    // The colour is packed with alpha in the top byte, then red, green and blue.
    cairo_set_source_rgba(cairo, ((kBadgeRed >> 16) & 0xff) / 255.0, ((kBadgeRed >> 8) & 0xff) / 255.0,
        (kBadgeRed & 0xff) / 255.0, ((kBadgeRed >> 24) & 0xff) / 255.0);
    cairo_fill(cairo);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_move_to(cairo, placed.text_x, placed.text_y);
    pango_cairo_show_layout(cairo, layout.get());
    cairo_restore(cairo);
}

} // namespace

CairoSurface draw_tray_image(const std::vector<GOwned<GdkPixbuf>>& images, int side, const std::string& text)
{
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
    const std::unique_ptr<cairo_t, CairoDestroy> cairo(cairo_create(surface.get()));
    // Starts as the whole square, so without an image the badge is still placed, on an empty
    // background.
    BadgeBox icon{0, 0, double(side), double(side)};
    if (auto* base = closest(images, side)) {
        const int width = gdk_pixbuf_get_width(base);
        const int height = gdk_pixbuf_get_height(base);
        // Fitted into the square; past the largest image it is not enlarged and the badge
        // stays on the image's own corner.
        const double scale = std::min(1.0, double(side) / std::max(width, height));
        // A 64 by 32 image at side 22 has scale 0.34375 and becomes 22 by 11. The floor of 1 is
        // for very thin images, whose short side could round to 0, a size that cannot be scaled
        // to.
        const int w = std::max(1, int(std::lround(width * scale)));
        const int h = std::max(1, int(std::lround(height * scale)));
        // Both branches yield a reference of their own, so `scaled` can release it either way.
        const GOwned<GdkPixbuf> scaled(
            scale < 1 ? gdk_pixbuf_scale_simple(base, w, h, GDK_INTERP_HYPER) : GDK_PIXBUF(g_object_ref(base)));
        // The integer division keeps the image on whole pixels: for 22 by 11 in a square of 22 the
        // offset is 0 and 5, not 5.5, which would blur it.
        icon = {double((side - w) / 2), double((side - h) / 2), double(w), double(h)};
        gdk_cairo_set_source_pixbuf(cairo.get(), scaled.get(), icon.x, icon.y);
        cairo_paint(cairo.get());
    }
    draw_badge(cairo.get(), icon, text);
    cairo_surface_flush(surface.get());
    return surface;
}

// Expects an ARGB32 image surface, as draw_tray_image makes; the pixels are read as 32-bit words.
std::vector<std::uint8_t> argb_big_endian(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // Rows are found by the stride, which Cairo may make longer than width * 4; the output has
        // no such padding.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            // Cairo keeps native-endian premultiplied words.
            const std::uint32_t pixel = row[x];
            const std::uint32_t alpha = pixel >> 24;
            // Undoes the premultiplication, with alpha / 2 added to round to the nearest value:
            // channel 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 is answered apart,
            // as it would divide by zero.
            auto straight = [alpha](std::uint32_t channel) {
                return alpha == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>((channel * 255 + alpha / 2) / alpha);
            };
            // Shifting the bytes out one by one gives the same order on little-endian and
            // big-endian machines.
            out.push_back(static_cast<std::uint8_t>(alpha));
            out.push_back(straight((pixel >> 16) & 0xff));
            out.push_back(straight((pixel >> 8) & 0xff));
            out.push_back(straight(pixel & 0xff));
        }
    }
    return out;
}

} // namespace quillmere::platform
