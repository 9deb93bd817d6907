// Window activation of the GTK build on an X server of the test's own: the launch's startup
// id named on the window and its time used only where the server's clock allows; without a
// token, the window's own focus.

#include "gtk/activator_gtk.h"
#include "xvfb_display.h"
#include "gtk/glib_ptr.h"
#include "gtk_test_support.h"
#include "ports/window.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quillmere::platform {
namespace {

class StubWindow final : public Window {
public:
    int focus_calls = 0;
    [[nodiscard]] std::string label() const override { return "main"; }
    void show() override { }
    void hide() override { }
    void minimize() override { }
    void unminimize() override { }
    void set_focus() override { ++focus_calls; }
    [[nodiscard]] bool is_visible() const override { return true; }
    [[nodiscard]] bool is_minimized() const override { return false; }
    [[nodiscard]] bool is_focused() const override { return false; }
    void set_webview_visible(bool) override { }
    void eval(const std::string&) override { }
    void dispatch(const std::string&, const nlohmann::json&) override { }
    void evaluate(const std::string&, std::function<void(bool)>) override { }
    void set_zoom(double) override { }
    void reload() override { }
    void navigate(const QUrl&) override { }
    void set_error_pages(bool) override { }
    [[nodiscard]] QUrl url() const override { return {}; }
    void print(std::function<void(std::optional<std::string>)>) override { }
    void ping(std::function<void()>) override { }
    void end_renderer() override { }
};

// A property of the X window `xid` as its bytes; empty when it has none.
std::string property_of(unsigned long xid, const char* name)
{
    auto* display = gdk_display_get_default();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(gdk_x11_display_get_xdisplay(display), xid,
            gdk_x11_get_xatom_by_name_for_display(display, name), 0, 1024, False, AnyPropertyType, &type, &format,
            &count, &left, &data)
            != Success
        || !data)
        return {};
    // 32-bit items come as longs.
    const auto size = format == 32 ? count * sizeof(long) : count * static_cast<unsigned long>(format / 8);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    XFree(data);
    return bytes;
}

std::string startup_id_of(GtkWindow* window)
{
    return property_of(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))), "_NET_STARTUP_ID");
}

// _NET_WM_USER_TIME, on the window GDK keeps it on: the toplevel itself without a window
// manager that reads _NET_WM_USER_TIME_WINDOW.
unsigned long user_time_of(GtkWindow* window)
{
    const auto time
        = property_of(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))), "_NET_WM_USER_TIME");
    return time.size() >= sizeof(long) ? *reinterpret_cast<const unsigned long*>(time.data()) : 0;
}

TEST(GtkActivator, X11LaunchesNameTheirStartupIdAndTheRestTakeTheWindowsFocus)
{
    QUILLMERE_REQUIRE_DISPLAY();
    auto* native = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(GTK_WIDGET(native));
    testing::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(native)) != FALSE; }, std::chrono::seconds(5));
    StubWindow window;
    GtkActivator activator([&](Window&) { return native; });
    EXPECT_EQ(activator.display(), DisplayKind::X11);

    const auto now = gdk_x11_get_server_time(gtk_widget_get_window(GTK_WIDGET(native)));
    const auto launched = now - 5;
    const auto id = "launcher-42-host-quillmere_TIME" + std::to_string(launched);
    activator.activate(window, id);
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(startup_id_of(native), id);
    EXPECT_EQ(user_time_of(native), launched) << "the launch's time stands for the user's request";
    EXPECT_EQ(window.focus_calls, 0) << "a launch is activated with its own id";

    // A time ahead of the server's clock (another display's launcher, a made-up id) is not taken.
    const auto ahead = "launcher-43-host-quillmere_TIME" + std::to_string(now + 3600 * 1000);
    activator.activate(window, ahead);
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(startup_id_of(native), ahead);
    EXPECT_LT(user_time_of(native), now + 3600 * 1000ul);

    activator.activate(window, std::nullopt);
    EXPECT_EQ(window.focus_calls, 1);
    gtk_widget_destroy(GTK_WIDGET(native));
}

} // namespace
} // namespace quillmere::platform
