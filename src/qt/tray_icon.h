#pragma once
// The tray icon over QSystemTrayIcon: a StatusNotifierItem with its menu over
// com.canonical.dbusmenu where the desktop has a watcher, an XEmbed icon where it has
// a system tray, a notification-area icon on Windows.

#include "ports/tray.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <string>

namespace quillmere::platform {

class TrayIcon final : public QObject, public Tray {
    Q_OBJECT
public:
    // `on_message_click` receives the link of a clicked tray message.
    TrayIcon(TrayOptions options, const QIcon& image, LinkHandler on_message_click);
    ~TrayIcon() override;

    [[nodiscard]] bool available() const override;
    std::optional<std::string> set_tooltip(const std::string& text) override;
    std::optional<std::string> set_entry(const std::string& id, const std::string& label, bool enabled) override;
    std::optional<std::string> insert_entry(std::size_t position, const MenuItem& item) override;
    std::optional<std::string> remove_entry(const std::string& id) override;
    std::optional<std::string> set_badge(const std::string& text) override;
    std::optional<std::string> show_message(const DesktopNotification& notification) override;
    [[nodiscard]] bool draws_own_messages() const override;

private:
    [[nodiscard]] QAction* find(const std::string& id) const;
    // A menu entry's activation: the options' handler with the host's token.
    [[nodiscard]] std::function<void(const std::string&)> on_entry() const;

    TrayOptions m_options;
    // A window of its own, so the shell's menu-wide operations find its entries.
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon m_icon;
    // The plain image, which every badge is drawn over.
    QIcon m_image;
    std::string m_badge;
    LinkHandler m_onMessageClick;
    // The link of the last message shown: only that one can be clicked.
    std::string m_messageLink;
};

// The tray image: the application's window icon, else the embedded fallback image.
// Nothing when the fallback cannot be decoded.
[[nodiscard]] std::optional<QIcon> tray_image();

} // namespace quillmere::platform
