/*
 * Shrinks and moves a window to fit the monitor's work area: `size_inside_screen` finds that area
 * and applies what the arithmetic in `fit_inside` returns.
 */
#include "gtk/screen_fit_gtk.h"

#include <algorithm>

namespace quillmere::platform {

ScreenRect fit_inside(ScreenRect window, ScreenRect area)
{
    // std::clamp needs a lower bound no greater than the upper, which an empty area would break.
    if (area.width <= 0 || area.height <= 0)
        return window;
    window.width = std::clamp(window.width, 1, area.width);
    window.height = std::clamp(window.height, 1, area.height);
    // Relies on the size being clamped first, or the upper bound could fall below area.x.
    window.x = std::clamp(window.x, area.x, area.x + area.width - window.width);
    window.y = std::clamp(window.y, area.y, area.y + area.height - window.height);
    return window;
}

void size_inside_screen(GtkWindow* window, int width, int height)
{
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
        gtk_window_set_default_size(window, width, height);
        return;
    }
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    gint x = 0;
    gint y = 0;
    gtk_window_get_position(window, &x, &y);
    // Room for the window manager's frame, which the size does not count.
    constexpr int kFrame = 48;
    const ScreenRect area{work.x, work.y, std::max(1, work.width - kFrame / 2), std::max(1, work.height - kFrame)};
    // A work area of 1366 × 768 at (0, 0) leaves 1342 × 720, so a window of 640 × 820 at (800, 10)
    // becomes 640 × 720 at (702, 0).
    const auto fitted = fit_inside(ScreenRect{x, y, width, height}, area);
    gtk_window_set_default_size(window, fitted.width, fitted.height);
    if (fitted.x != x || fitted.y != y)
        gtk_window_move(window, fitted.x, fitted.y);
}

} // namespace quillmere::platform
