#pragma once
// The tray icon as a StatusNotifierItem over GDBus: the object the desktop's status area reads
// (icon pixels, tooltip, menu path) and calls (clicks), registered with the desktop's
// StatusNotifierWatcher, and again whenever a watcher comes (back) onto the bus.

#include "gtk/glib_ptr.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

// One image of IconPixmap: a square side, ARGB32 in network byte order.
struct SniPixmap {
    int side = 0;
    std::vector<std::uint8_t> argb;
};

struct SniDescription {
    // Stable across runs: the status area keeps the user's choices for the item under it.
    std::string id;
    std::string title;
    std::string tooltip;
    std::vector<SniPixmap> icon;
    // The object path of the exported dbusmenu.
    std::string menu_path;
};

struct SniHandlers {
    // Activate: a left click on the icon.
    std::function<void()> on_activate;
    // The xdg-activation token the host hands before a click or a menu event.
    std::function<void(std::string token)> on_token;
    // A watcher came onto the bus or left it.
    std::function<void(bool present)> on_watcher;
};

class SniItem {
public:
    // `watcher_present`: what the bus said as the tray was made, until the watch answers.
    SniItem(GDBusConnection* bus, SniDescription description, bool watcher_present, SniHandlers handlers);
    ~SniItem();
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }
    // A watcher is on the bus, and with it the desktop's status area.
    [[nodiscard]] bool watcher_present() const { return m_watcherPresent; }
    // Each sends its signal when the value changes.
    void set_tooltip(const std::string& text);
    void set_icon(std::vector<SniPixmap> icon);

private:
    static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
        const gchar* name, GError** error, gpointer self);
    static void on_watcher_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
    void emit(const char* signal, GVariant* parameters = nullptr);

    GOwned<GDBusConnection> m_bus;
    SniDescription m_description;
    SniHandlers m_handlers;
    bool m_watcherPresent;
    guint m_registration = 0;
    guint m_watch = 0;
    // Ends the registrations still under way when the item goes.
    GOwned<GCancellable> m_cancel;
    std::optional<std::string> m_error;
};

// Whether a StatusNotifierWatcher owns its name on `bus`, asked and answered at once.
[[nodiscard]] bool status_notifier_watcher_present(GDBusConnection* bus);

} // namespace quillmere::platform
