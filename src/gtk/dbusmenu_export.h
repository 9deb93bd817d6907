#pragma once
// The tray menu exported on com.canonical.dbusmenu, which the desktop's status area reads to
// draw the menu itself and calls back when an entry is clicked.

#include "gtk/glib_ptr.h"
#include "gtk/tray_menu_model.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

class DbusMenuExport {
public:
    // `on_click` receives the id of a clicked entry, after the caller has had its answer; it
    // may end this menu, but only after the last id of a group of clicks.
    DbusMenuExport(GDBusConnection* bus, const char* path, TrayMenuModel& model,
        std::function<void(const std::string& id)> on_click);
    ~DbusMenuExport();
    DbusMenuExport(const DbusMenuExport&) = delete;
    DbusMenuExport& operator=(const DbusMenuExport&) = delete;

    // Why the menu could not be put on the bus; nothing once it is there.
    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }
    // Entries came or went: the desktop fetches the layout again.
    void layout_changed();
    // These entries' label, enabled state or check mark changed.
    void entries_changed(const std::vector<std::int32_t>& numbers);

private:
    static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
        const gchar* name, GError** error, gpointer self);
    void method(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation);
    void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation);
    void get_property(GVariant* parameters, GDBusMethodInvocation* invocation);
    // Event, or EventGroup when `group`.
    void events(bool group, GVariant* parameters, GDBusMethodInvocation* invocation);
    static void no_entry(GDBusMethodInvocation* invocation, std::int32_t number);

    GOwned<GDBusConnection> m_bus;
    std::string m_path;
    TrayMenuModel& m_model;
    std::function<void(const std::string& id)> m_onClick;
    guint m_registration = 0;
    std::optional<std::string> m_error;
};

} // namespace quillmere::platform
