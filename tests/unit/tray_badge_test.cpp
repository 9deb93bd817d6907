// The tray image's badge as the status area receives it: a pixmap of each size asked for,
// the red badge with its digits in the lower right corner and the rest of the image untouched.

#include "qt/tray_badge.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillmere::platform {
namespace {

// The badge red after antialiasing and text blending still passes this.
bool is_badge_red(QRgb pixel)
{
    return qAlpha(pixel) > 200 && qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 110;
}

bool is_white(QRgb pixel)
{
    return qAlpha(pixel) > 200 && qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

struct Count {
    int red = 0;
    // The leftmost column holding a red pixel, -1 without one.
    int left = -1;
};

Count red_in(const QImage& image, const QRect& area)
{
    Count out;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (is_badge_red(image.pixel(x, y))) {
                ++out.red;
                out.left = out.left < 0 ? x : std::min(out.left, x);
            }
    return out;
}

// White pixels of `image` where `plain` has none: the digits, not the logo's own white.
int new_white(const QImage& image, const QImage& plain)
{
    int out = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out += is_white(image.pixel(x, y)) && !is_white(plain.pixel(x, y)) ? 1 : 0;
    return out;
}

QImage render(const QIcon& icon, int side)
{
    return icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
}

class TrayBadge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sizes the shell's icon set has: the tray draws from these.
        for (const char* file : {":/icons/32x32.png", ":/icons/128x128.png"})
            base.addFile(QString::fromLatin1(file));
        ASSERT_FALSE(base.isNull());
    }
    QIcon base;
};

TEST_F(TrayBadge, DrawnInTheCornerAtEveryTraySize)
{
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        SCOPED_TRACE("size " + std::to_string(side));
        const QImage plain = render(base, side);
        ASSERT_EQ(red_in(plain, plain.rect()).red, 0) << "the logo itself has none of the badge's red";
        // The badge is 0.6 of the side high: it lies below this row, the pill for two characters
        // reaching further left than the disc for one.
        const int edge = side * 2 / 5;
        const QRect corner(edge, edge, side - edge, side - edge);
        const QRect bottom(0, edge, side, side - edge);
        const QRect top_left(0, 0, side / 3, side / 3);

        QImage one_digit;
        for (const char* text : {"3", "9+"}) {
            SCOPED_TRACE(text);
            const QImage image = render(badged_icon(base, QString::fromLatin1(text)), side);
            ASSERT_EQ(image.size(), QSize(side, side));
            // Most of the corner, less the digits and the antialiased rim.
            EXPECT_GT(red_in(image, corner).red, corner.width() * corner.height() / 3);
            EXPECT_EQ(red_in(image, bottom).red, red_in(image, image.rect()).red) << "red above the badge";
            EXPECT_GT(new_white(image, plain), side / 2) << "the digits";
            EXPECT_EQ(image.copy(top_left), plain.copy(top_left)) << "the logo stays as it was";
            if (one_digit.isNull()) {
                one_digit = image;
                continue;
            }
            EXPECT_NE(image, one_digit) << "other digits";
            EXPECT_LT(red_in(image, bottom).left, red_in(one_digit, bottom).left)
                << "two characters take a wider badge";
        }
    }
}

TEST_F(TrayBadge, NoTextIsTheBaseAndSizesAreTheBases)
{
    EXPECT_EQ(badged_icon(base, QString()).cacheKey(), base.cacheKey());
    // A StatusNotifierItem exports one pixmap per available size: the badge must not change the set.
    EXPECT_EQ(badged_icon(base, QStringLiteral("9+")).availableSizes(), base.availableSizes());
    // A copy (QIcon detaches by cloning the engine) still carries the badge.
    const QIcon badged = badged_icon(base, QStringLiteral("5"));
    QIcon copy = badged;
    copy.detach();
    EXPECT_GT(red_in(render(copy, 32), QRect(16, 16, 16, 16)).red, 0);
}

} // namespace
} // namespace quillmere::platform
