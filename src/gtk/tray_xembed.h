#pragma once
// The tray as an XEmbed icon (GtkStatusIcon) in an X11 system tray, for desktops with no
// StatusNotifierWatcher: the same tooltip, left click and menu, the menu a GtkMenu.

#include "gtk/gtk_tray.h"
#include "gtk/tray_menu_model.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace quillmere::platform {

class XembedTray final : public GtkTray {
public:
    // `on_message_click` receives the link of a clicked message; `tray_present`: a system tray
    // owns the screen's selection, and will embed the icon.
    XembedTray(TrayOptions options, TrayLook look, LinkHandler on_message_click, bool tray_present);
    ~XembedTray() override;
    XembedTray(const XembedTray&) = delete;
    XembedTray& operator=(const XembedTray&) = delete;

    [[nodiscard]] bool available() const override;
    std::optional<std::string> set_tooltip(const std::string& text) override;
    std::optional<std::string> set_entry(const std::string& id, const std::string& label, bool enabled) override;
    std::optional<std::string> insert_entry(std::size_t position, const MenuItem& item) override;
    std::optional<std::string> remove_entry(const std::string& id) override;
    std::optional<std::string> set_badge(const std::string& text) override;
    std::optional<std::string> show_message(const DesktopNotification& notification) override;
    [[nodiscard]] bool draws_own_messages() const override;
    void set_checked(const std::string& id, bool checked) override;

    [[nodiscard]] GtkStatusIcon* status_icon() const { return m_icon.get(); }
    // The menu the icon opens: built afresh from the entries each time.
    [[nodiscard]] GtkWidget* build_menu();
    // The message on screen; nullptr when none is.
    [[nodiscard]] GtkWidget* message_window() const { return m_message; }

private:
    static gboolean on_size_changed(GtkStatusIcon* icon, gint size, gpointer self);
    static void on_activate(GtkStatusIcon* icon, gpointer self);
    static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self);
    void draw(int side);
    void close_message();

    TrayOptions m_options;
    TrayLook m_look;
    LinkHandler m_onMessageClick;
    TrayMenuModel m_model;
    GOwned<GtkStatusIcon> m_icon;
    bool m_trayPresent;
    std::string m_badge;
    int m_side = 22;
    GtkWidget* m_message = nullptr;
    guint m_messageTimer = 0;
    std::string m_messageLink;
};

} // namespace quillmere::platform
