#pragma once
// The GTK build's tray: a StatusNotifierItem with its dbusmenu where the desktop has a
// StatusNotifierWatcher, a GtkStatusIcon where it has only an X11 system tray (XEmbed).

#include "gtk/glib_ptr.h"
#include "ports/notifier.h"
#include "ports/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct TrayLook {
    // The application's identifier ("com.orvane.quillmere"): the item's id on the desktop.
    std::string app_id;
    // The product name.
    std::string title;
    // The tray image at each size the icon set has; the status area gets each size drawn from these.
    std::vector<GOwned<GdkPixbuf>> images;
};

class GtkTray : public Tray {
public:
    // The check mark of the menu's check entries `id` (the menus' handler keeps them true).
    virtual void set_checked(const std::string& id, bool checked) = 0;
};

// The sides, in pixels, of the images a StatusNotifierItem hands the status area.
inline constexpr int kTraySides[] = {16, 22, 24, 32, 48, 64};

struct MadeTray {
    std::unique_ptr<GtkTray> tray;
    // Why there is none.
    std::optional<std::string> error;
};

// Chooses the kind the desktop can show and logs it: a StatusNotifierItem on `session` unless
// no watcher is there but an X11 system tray is. `on_message_click` receives the link of a
// clicked tray message.
[[nodiscard]] MadeTray make_gtk_tray(
    GDBusConnection* session, TrayOptions options, TrayLook look, LinkHandler on_message_click);

} // namespace quillmere::platform
