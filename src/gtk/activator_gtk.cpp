#include "gtk/activator_gtk.h"

#include "ports/log.h"
#include "ports/window.h"
#include "shared/startup_message.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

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
    gdk_x11_display_broadcast_startup_message(
        gdk_window_get_display(window), "remove", "ID", startup_id.c_str(), static_cast<const char*>(nullptr));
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
