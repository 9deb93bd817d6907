#include "shared/badge_layout.h"

#include <algorithm>
#include <cmath>

namespace quillmere::platform {
namespace {

constexpr double kBadgeHeight = 0.6;
constexpr double kDigitHeight = 0.78;
// Room on either side of the ink of more than one character, against the badge's height.
constexpr double kPillPadding = 0.4;

} // namespace

std::optional<BadgeSize> badge_size(double side)
{
    const double height = std::round(side * kBadgeHeight);
    if (height < 1)
        return std::nullopt;
    return BadgeSize{height, std::max(1, static_cast<int>(std::lround(height * kDigitHeight)))};
}

BadgeLayout badge_layout(const BadgeBox& icon, const BadgeSize& size, const BadgeBox& ink)
{
    const double side = std::min(icon.width, icon.height);
    const double height = size.height;
    const double width = std::min(side, std::max(height, std::round(ink.width + height * kPillPadding)));
    const BadgeBox badge{icon.x + icon.width - width, icon.y + icon.height - height, width, height};
    // The digits' ink is centred, not their line: ascent and descent differ, and half a pixel
    // off at 16 px is a visibly lopsided badge. Whole pixels keep the glyphs sharp.
    const double x = badge.x + badge.width / 2 - (ink.x + ink.width / 2);
    const double y = badge.y + badge.height / 2 - (ink.y + ink.height / 2);
    return {badge, height / 2, std::round(x), std::round(y)};
}

} // namespace quillmere::platform
