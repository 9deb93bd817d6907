#pragma once
// Windows of the shell kept on the screen: a window asked for larger than the screen's work area
// (a print window of 640 × 820 on a small laptop) shrinks to it, and one placed partly off it
// moves back.

#include <gtk/gtk.h>

namespace quillmere::platform {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// `window` moved and shrunk as little as needed to lie inside `area`.
[[nodiscard]] ScreenRect fit_inside(ScreenRect window, ScreenRect area);

// Sizes `window` (not yet shown) to `width` × `height`, or less to fit the work area of the
// monitor it will show on, and keeps it inside that area.
void size_inside_screen(GtkWindow* window, int width, int height);

} // namespace quillmere::platform
