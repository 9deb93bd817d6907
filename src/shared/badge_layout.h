#pragma once
// Where the waiting count sits on the tray image and how big it is drawn, worked out once for
// every toolkit, so the badge looks the same whichever one paints it.

#include <cstdint>
#include <optional>

namespace quillmere::platform {

// The shell's badge red (ARGB), the launcher dot's colour.
inline constexpr std::uint32_t kBadgeRed = 0xffe11d48;

struct BadgeBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const BadgeBox&) const = default;
};

struct BadgeSize {
    // The badge's height, in whole pixels.
    double height = 0;
    // The bold digits' pixel size.
    int font_pixels = 0;
    bool operator==(const BadgeSize&) const = default;
};

// The badge of an icon `side` pixels across: 0.6 of it high, which at 16 px leaves digits of
// 7 px, the smallest that still read. Nothing below a pixel.
[[nodiscard]] std::optional<BadgeSize> badge_size(double side);

struct BadgeLayout {
    // A round dot for one digit, a pill for "9+", over the icon's lower right corner.
    BadgeBox badge;
    double radius = 0;
    // Where the text is drawn from: its ink (measured from this point) centred in the badge.
    double text_x = 0;
    double text_y = 0;
    bool operator==(const BadgeLayout&) const = default;
};

// The badge on `icon` (the image's own area, not the canvas past it) for text whose tight ink
// box at `size`'s font is `ink`, measured from the point the text is drawn from.
[[nodiscard]] BadgeLayout badge_layout(const BadgeBox& icon, const BadgeSize& size, const BadgeBox& ink);

} // namespace quillmere::platform
