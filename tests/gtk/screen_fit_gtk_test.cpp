// Windows kept inside the screen's work area.
#include "gtk/screen_fit_gtk.h"

#include "xvfb_display.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

TEST(ScreenFit, WindowsShrinkAndMoveAsLittleAsNeeded)
{
    // The area spans x from 0 to 1366 and y from 32 to 768. A window at x 1000 and 640 wide would
    // end at 1640, so it moves to 1366 - 640 = 726 and keeps its size.
    const ScreenRect laptop{0, 32, 1366, 736}; // a top panel of 32
    const struct {
        const char* what;
        ScreenRect window;
        ScreenRect area;
        ScreenRect expected;
    } cases[] = {
        {"fits as it is", {100, 100, 640, 600}, laptop, {100, 100, 640, 600}},
        {"too tall: as tall as the area", {100, 100, 640, 820}, laptop, {100, 32, 640, 736}},
        {"off the right edge", {1000, 100, 640, 600}, laptop, {726, 100, 640, 600}},
        {"under the panel", {10, 0, 640, 600}, laptop, {10, 32, 640, 600}},
        {"off to the left", {-300, 100, 640, 600}, laptop, {0, 100, 640, 600}},
        {"larger both ways", {0, 0, 2000, 2000}, laptop, {0, 32, 1366, 736}},
        {"second monitor", {0, 0, 640, 820}, {1920, 0, 1280, 1024}, {1920, 0, 640, 820}},
        {"no area known", {5, 5, 640, 820}, {0, 0, 0, 0}, {5, 5, 640, 820}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_inside(c.window, c.area), c.expected) << c.what;
}

TEST(ScreenFit, WindowTallerThanTheScreenGetsTheScreensHeight)
{
    QUILLMERE_REQUIRE_DISPLAY();
    // One height on each side of the limit of 1024 - 48 = 976: 820 stays as asked, 3000 is cut to
    // 976.
    for (const int height : {820, 3000}) {
        auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        size_inside_screen(window, 640, height);
        gint width = 0;
        gint shown = 0;
        // The window is never shown, so the default size is read, not an allocated one.
        gtk_window_get_default_size(window, &width, &shown);
        EXPECT_EQ(width, 640);
        // The test's screen is 1024 high, less room for a frame.
        EXPECT_EQ(shown, height == 820 ? 820 : 1024 - 48) << height;
        // GTK itself holds a reference to each toplevel, so only destroying it lets the window go.
        gtk_widget_destroy(GTK_WIDGET(window));
    }
}

} // namespace
} // namespace quillmere::platform
