#include "gtk/activator_gtk.h"

#include "ports/log.h"
#include "ports/window.h"
#include "shared/startup_message.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>

namespace quillmere::platform {
namespace {

// GDK stamps its focus request and the window's _NET_WM_USER_TIME with the time of the last
// input it saw; a window manager that prevents focus stealing weighs that against the user's
// latest input. The launch's time is the user's request, when the server's clock allows it.
guint32 launch_time(GdkWindow* window, const std::string& startup_id)
{
    const auto time = startup_id_time(startup_id);
    if (!time)
        return GDK_CURRENT_TIME;
    const auto now = gdk_x11_get_server_time(window);
    if (!launch_time_usable(*time, now)) {
        log::debug(log::target::window, "the launch's time {} is not usable (server time {})", *time, now);
        return GDK_CURRENT_TIME;
    }
    return *time;
}

// A startup-notification message goes to the root window in pieces of 20 bytes, the first
// typed _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, the text ending in a NUL. Sent
// here rather than by GDK's broadcast, which a launcher of a later launch did not receive.
void send_startup_message(GdkDisplay* display, const std::string& message)
{
    auto* xdisplay = gdk_x11_display_get_xdisplay(display);
    const auto root = DefaultRootWindow(xdisplay);
    const auto begin = XInternAtom(xdisplay, "_NET_STARTUP_INFO_BEGIN", False);
    const auto more = XInternAtom(xdisplay, "_NET_STARTUP_INFO", False);
    const std::size_t length = message.size() + 1;
    for (std::size_t sent = 0; sent < length; sent += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = xdisplay;
        event.xclient.window = root;
        event.xclient.message_type = sent == 0 ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, message.c_str() + sent, std::min<std::size_t>(20, length - sent));
        XSendEvent(xdisplay, root, False, PropertyChangeMask, &event);
    }
    XFlush(xdisplay);
}

void activate_for_launch(GtkWindow* native, const std::string& startup_id)
{
    auto* window = gtk_widget_get_window(GTK_WIDGET(native));
    if (!window || !GDK_IS_X11_WINDOW(window)) {
        gtk_window_present(native);
        return;
    }
    const auto time = launch_time(window, startup_id);
    if (time != GDK_CURRENT_TIME)
        gdk_x11_window_set_user_time(window, time);
    gtk_window_present_with_time(native, time);
    // After presenting: GTK clears the property there for a window it knows no startup id of
    // (gtk_window_set_startup_id would also take the launch's time unchecked).
    gdk_window_set_startup_id(window, startup_id.c_str());
    // Ends the launch: the launcher's busy cursor waits for it.
    send_startup_message(gdk_window_get_display(window), startup_remove_message(startup_id));
}

} // namespace

GtkActivator::GtkActivator(std::function<GtkWindow*(Window&)> native_of) : m_native_of(std::move(native_of)) { }

DisplayKind GtkActivator::display() const
{
    auto* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display))
        return DisplayKind::Wayland;
    if (display && GDK_IS_X11_DISPLAY(display))
        return DisplayKind::X11;
    return DisplayKind::Other;
}

void GtkActivator::activate(Window& window, const std::optional<std::string>& token)
{
    auto* native = m_native_of ? m_native_of(window) : nullptr;
    const auto kind = display();
    if (!token || !native || kind == DisplayKind::Other) {
        log::debug(log::target::window, "{}: activating without a token", window.label());
        window.set_focus();
        return;
    }
    if (kind == DisplayKind::X11) {
        log::debug(log::target::window, "{}: activating for the launch {}", window.label(), *token);
        activate_for_launch(native, *token);
        return;
    }
    // GDK sends it through xdg_activation_v1 with the window's next focus request, where the
    // compositor offers that protocol.
    gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(GTK_WIDGET(native)), token->c_str());
    gtk_window_present_with_time(native, GDK_CURRENT_TIME);
    log::debug(log::target::window, "{}: activation token sent to the compositor", window.label());
}

} // namespace quillmere::platform
