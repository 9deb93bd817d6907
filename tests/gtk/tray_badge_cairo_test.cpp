// The tray image as the GTK build hands it to the status area: each size drawn from the icon
// set, the red badge with its digits over the image's lower right corner, the rest untouched,
// in the byte order IconPixmap carries.

#include "gtk/tray_badge_cairo.h"
#include "tray_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using testing::icon_set;

struct Argb {
    int a, r, g, b;
};

class Image {
public:
    Image(cairo_surface_t* surface, int side) : m_side(side), m_bytes(argb_big_endian(surface)) { }
    [[nodiscard]] Argb at(int x, int y) const
    {
        const auto i = (std::size_t(y) * m_side + x) * 4;
        return {m_bytes[i], m_bytes[i + 1], m_bytes[i + 2], m_bytes[i + 3]};
    }
    [[nodiscard]] int side() const { return m_side; }
    bool operator==(const Image& other) const { return m_bytes == other.m_bytes; }

private:
    int m_side;
    std::vector<std::uint8_t> m_bytes;
};

// The badge red after antialiasing and text blending still passes this.
bool red(Argb p)
{
    return p.a > 200 && p.r > 200 && p.g < 80 && p.b < 110;
}

bool white(Argb p)
{
    return p.a > 200 && p.r > 200 && p.g > 200 && p.b > 200;
}

struct Count {
    int red = 0;
    int left = -1;
};

// Red pixels in the rows and columns from `from` on, and the leftmost of them.
Count red_in(const Image& image, int x0, int y0, int x1, int y1)
{
    Count out;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (red(image.at(x, y))) {
                ++out.red;
                out.left = out.left < 0 ? x : std::min(out.left, x);
            }
    return out;
}

Image draw(const std::vector<GOwned<GdkPixbuf>>& images, int side, const std::string& text)
{
    const auto surface = draw_tray_image(images, side, text);
    EXPECT_EQ(cairo_image_surface_get_width(surface.get()), side);
    return Image(surface.get(), side);
}

TEST(TrayBadgeCairo, DrawnInTheCornerAtEveryTraySize)
{
    const auto images = icon_set({"32x32.png", "128x128.png"});
    for (const int side : {16, 22, 24, 32, 48}) {
        SCOPED_TRACE("size " + std::to_string(side));
        const Image plain = draw(images, side, "");
        ASSERT_EQ(red_in(plain, 0, 0, side, side).red, 0) << "the logo itself has none of the badge's red";
        // The badge is 0.6 of the side high: it lies below this row.
        const int edge = side * 2 / 5;
        const int corner = (side - edge) * (side - edge);
        const Count* one_digit = nullptr;
        Count first;
        for (const char* text : {"3", "9+"}) {
            SCOPED_TRACE(text);
            const Image image = draw(images, side, text);
            const Count below = red_in(image, 0, edge, side, side);
            EXPECT_GT(red_in(image, edge, edge, side, side).red, corner / 3);
            EXPECT_EQ(below.red, red_in(image, 0, 0, side, side).red) << "red above the badge";
            int digits = 0;
            for (int y = edge; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    digits += white(image.at(x, y)) && !white(plain.at(x, y));
            EXPECT_GT(digits, side / 2) << "the digits";
            for (int y = 0; y < side / 3; ++y)
                for (int x = 0; x < side / 3; ++x)
                    ASSERT_EQ(image.at(x, y).a, plain.at(x, y).a) << "the logo stays as it was at " << x << "," << y;
            if (!one_digit) {
                first = below;
                one_digit = &first;
                continue;
            }
            EXPECT_LT(below.left, one_digit->left) << "two characters take a wider badge";
        }
    }
}

TEST(TrayBadgeCairo, PastTheLargestImageTheBadgeStaysOnTheImage)
{
    // Only 32 px to draw from: at 64 px the image sits in the middle at its own size.
    const auto images = icon_set({"32x32.png"});
    const Image image = draw(images, 64, "5");
    EXPECT_GT(red_in(image, 16, 16, 48, 48).red, 0);
    EXPECT_EQ(red_in(image, 0, 0, 64, 64).red, red_in(image, 16, 16, 48, 48).red) << "red outside the image";
    EXPECT_EQ(image.at(2, 2).a, 0) << "the canvas past the image stays clear";
}

TEST(TrayBadgeCairo, PixelsInNetworkOrderNotPremultiplied)
{
    const CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 1));
    cairo_t* cairo = cairo_create(surface.get());
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cairo, 0, 0, 1, 1);
    cairo_set_source_rgba(cairo, 225 / 255.0, 29 / 255.0, 72 / 255.0, 128 / 255.0);
    cairo_fill(cairo);
    cairo_destroy(cairo);
    const auto bytes = argb_big_endian(surface.get());
    ASSERT_EQ(bytes.size(), 8u);
    // Half transparent badge red keeps its colour (within a step of rounding), then a clear pixel.
    EXPECT_EQ(bytes[0], 128);
    EXPECT_NEAR(bytes[1], 225, 1);
    EXPECT_NEAR(bytes[2], 29, 1);
    EXPECT_NEAR(bytes[3], 72, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()), std::vector<std::uint8_t>(4, 0));
}

} // namespace
} // namespace quillmere::platform
