// The tray badge's geometry, shared by the Qt and the GTK drawing: its size against the icon's
// side, the disc or pill over the image's own lower right corner, the digits' ink centred on
// whole pixels.

#include "shared/badge_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace quillmere::platform {

std::ostream& operator<<(std::ostream& out, const BadgeBox& box)
{
    return out << "(" << box.x << ", " << box.y << " " << box.width << "x" << box.height << ")";
}

namespace {

TEST(BadgeLayout, SizeFollowsTheIconSide)
{
    struct Case {
        double side;
        std::optional<BadgeSize> size;
    };
    const Case cases[] = {
        {16, BadgeSize{10, 8}},
        {22, BadgeSize{13, 10}},
        {24, BadgeSize{14, 11}},
        {32, BadgeSize{19, 15}},
        {48, BadgeSize{29, 23}},
        // The smallest badge still has a font of a pixel; below a pixel there is none.
        {1, BadgeSize{1, 1}},
        {0.8, std::nullopt},
        {0.5, std::nullopt},
        {0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        EXPECT_EQ(badge_size(c.side), c.size);
    }
}

TEST(BadgeLayout, DiscOrPillOnTheImagesCorner)
{
    struct Case {
        const char* name;
        BadgeBox icon;
        BadgeSize size;
        // The text's tight ink box, from the point it is drawn from (above the baseline: negative y).
        BadgeBox ink;
        BadgeLayout expected;
    };
    const Case cases[] = {
        {"one digit at 16 px: a disc as wide as high", {0, 0, 16, 16}, {10, 8}, {0.5, -6, 4.5, 6},
            {{6, 6, 10, 10}, 5, 8, 14}},
        {"two characters: a pill, its padding 0.4 of the height", {0, 0, 16, 16}, {10, 8}, {0.5, -6, 10, 6},
            {{2, 6, 14, 10}, 5, 4, 14}},
        {"never wider than the icon", {0, 0, 16, 16}, {10, 8}, {0, -6, 30, 6}, {{0, 6, 16, 10}, 5, -7, 14}},
        {"a small image centred in a larger canvas keeps the badge on its own corner", {8, 8, 32, 32}, {19, 15},
            {1, -11, 8, 11}, {{21, 21, 19, 19}, 9.5, 26, 36}},
        {"half pixels round to whole ones", {0, 0, 22, 22}, {13, 10}, {0.25, -7.5, 6, 7.5},
            {{9, 9, 13, 13}, 6.5, 12, 19}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = badge_layout(c.icon, c.size, c.ink);
        EXPECT_EQ(layout.badge, c.expected.badge);
        EXPECT_EQ(layout.radius, c.expected.radius);
        EXPECT_EQ(layout.text_x, c.expected.text_x);
        EXPECT_EQ(layout.text_y, c.expected.text_y);
    }
}

} // namespace
} // namespace quillmere::platform
