#pragma once
// The tray as a StatusNotifierItem: the item, its dbusmenu and the badged icon's pixels.

#include "gtk/dbusmenu_export.h"
#include "gtk/gtk_tray.h"
#include "gtk/sni_item.h"
#include "gtk/tray_menu_model.h"

#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {

class SniTray final : public GtkTray {
public:
    // `watcher_present`: what the bus said as the tray was made.
    SniTray(GDBusConnection* bus, TrayOptions options, TrayLook look, bool watcher_present);

    // Why the item or its menu could not be put on the bus.
    [[nodiscard]] std::optional<std::string> error() const;

    [[nodiscard]] bool available() const override;
    std::optional<std::string> set_tooltip(const std::string& text) override;
    std::optional<std::string> set_entry(const std::string& id, const std::string& label, bool enabled) override;
    std::optional<std::string> insert_entry(std::size_t position, const MenuItem& item) override;
    std::optional<std::string> remove_entry(const std::string& id) override;
    std::optional<std::string> set_badge(const std::string& text) override;
    std::optional<std::string> show_message(const DesktopNotification& notification) override;
    [[nodiscard]] bool draws_own_messages() const override;
    void set_checked(const std::string& id, bool checked) override;

private:
    [[nodiscard]] std::vector<SniPixmap> pixmaps(const std::string& badge) const;
    // The token the host handed for the click being handled, taken so that it serves once.
    [[nodiscard]] ActivationTokens take_tokens();

    TrayOptions m_options;
    TrayLook m_look;
    std::string m_badge;
    std::optional<std::string> m_token;
    TrayMenuModel m_model;
    std::unique_ptr<DbusMenuExport> m_menu;
    std::unique_ptr<SniItem> m_item;
};

} // namespace quillmere::platform
