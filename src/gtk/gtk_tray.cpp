#include "gtk/gtk_tray.h"

#include "gtk/sni_item.h"
#include "gtk/tray_sni.h"
#include "gtk/tray_xembed.h"
#include "ports/log.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <string>

namespace quillmere::platform {
namespace {

// Whether an XEmbed system tray owns the selection of the default screen on an X11 display.
bool xembed_tray_present()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

} // namespace

MadeTray make_gtk_tray(GDBusConnection* session, TrayOptions options, TrayLook look, LinkHandler on_message_click)
{
    const bool watcher = session && status_notifier_watcher_present(session);
    const bool xembed = !watcher && xembed_tray_present();
    // Without a session bus there is no item to offer: an icon no tray shows, and the warning.
    if (xembed || !session) {
        log::info(log::target::lib,
            xembed ? "tray: an xembed icon in the x11 system tray (no status notifier watcher)"
                   : "tray: no session bus and no x11 system tray");
        return {
            std::make_unique<XembedTray>(std::move(options), std::move(look), std::move(on_message_click), xembed), {}};
    }
    // Without a watcher the item waits for one to come.
    log::info(log::target::lib,
        watcher ? "tray: a status notifier item" : "tray: a status notifier item, waiting for a watcher");
    auto tray = std::make_unique<SniTray>(session, std::move(options), std::move(look), watcher);
    if (auto error = tray->error())
        return {nullptr, error};
    return {std::move(tray), {}};
}

} // namespace quillmere::platform
