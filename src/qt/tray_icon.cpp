/*
 * Runs the tray icon with its menu, tooltip, badge and messages. The constructor builds the menu
 * from the options and connects the clicks; later calls change single entries, which are looked up
 * by the object name of their action. Calls that change something return nothing on success and an
 * error text otherwise. Clicks and chosen entries go out through the handlers in the options, with
 * an activation token taken at that moment.
 */
#include "qt/tray_icon.h"
#include "qt/system_parts.h"

#include "qt/app_menu.h"
#include "qt/tray_badge.h"

#include <QApplication>
#include <QImage>

namespace quillmere::platform {

TrayIcon::TrayIcon(TrayOptions options, const QIcon& image, LinkHandler on_message_click)
    : m_options(std::move(options)), m_menu(std::make_unique<QMenu>()), m_image(image),
      m_onMessageClick(std::move(on_message_click))
{
    m_menu->setObjectName(QString::fromStdString(m_options.id));
    for (const auto& item : m_options.menu) {
        if (item.kind == MenuItemKind::Separator)
            m_menu->addSeparator();
        else
            insert_menu_action(*m_menu, nullptr, item, on_entry());
    }
    m_icon.setIcon(image);
    m_icon.setToolTip(QString::fromStdString(m_options.tooltip));
    // The tray icon does not take ownership of the menu; m_menu keeps it.
    m_icon.setContextMenu(m_menu.get());
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click; the right click opens the menu by itself.
        if (reason == QSystemTrayIcon::Trigger && m_options.on_click)
            m_options.on_click({take_host_activation_token(), std::nullopt});
    });
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        // A message shown without a link leaves this empty, and its click does nothing.
        if (!m_messageLink.empty() && m_onMessageClick)
            m_onMessageClick(m_messageLink);
    });
    // Shown last, once the image, menu and click handlers are in place.
    m_icon.show();
}

TrayIcon::~TrayIcon()
{
    // Detaches the menu while both objects are alive. The members then go in reverse order of
    // declaration, the icon before the menu.
    m_icon.setContextMenu(nullptr);
}

bool TrayIcon::available() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::function<void(const std::string&)> TrayIcon::on_entry() const
{
    // Captures a copy of the handler, not this. The token is taken on each activation, not when
    // the entry is made.
    return [on_activate = m_options.on_activate](const std::string& id) {
        on_activate(id, {take_host_activation_token(), std::nullopt});
    };
}

// Searches the menu's own level, not submenus; if two entries share an id, the first one wins.
QAction* TrayIcon::find(const std::string& id) const
{
    for (auto* action : m_menu->actions())
        if (action->objectName() == QString::fromStdString(id))
            return action;
    return nullptr;
}

std::optional<std::string> TrayIcon::set_tooltip(const std::string& text)
{
    m_icon.setToolTip(QString::fromStdString(text));
    return std::nullopt;
}

std::optional<std::string> TrayIcon::set_entry(const std::string& id, const std::string& label, bool enabled)
{
    auto* action = find(id);
    if (!action)
        return "the tray menu has no entry " + id;
    action->setText(QString::fromStdString(label));
    action->setEnabled(enabled);
    return std::nullopt;
}

std::optional<std::string> TrayIcon::insert_entry(std::size_t position, const MenuItem& item)
{
    // Separators are actions too and count towards the position.
    const auto actions = m_menu->actions();
    if (position > static_cast<std::size_t>(actions.size()))
        return "the tray menu has fewer entries than that";
    // With three actions, position 1 inserts before the second, position 3 has nothing to go
    // before and means the end, and 4 was refused above.
    auto* before
        = position < static_cast<std::size_t>(actions.size()) ? actions.at(static_cast<qsizetype>(position)) : nullptr;
    insert_menu_action(*m_menu, before, item, on_entry());
    return std::nullopt;
}

std::optional<std::string> TrayIcon::remove_entry(const std::string& id)
{
    auto* action = find(id);
    if (!action)
        return "the tray menu has no entry " + id;
    m_menu->removeAction(action);
    // removeAction only takes the action off the menu. Deleting waits for the event loop, because
    // the request may come from this very entry's activation, while the action is still emitting
    // its signal.
    action->deleteLater();
    return std::nullopt;
}

std::optional<std::string> TrayIcon::set_badge(const std::string& text)
{
    // Every refresh passes the badge, most often unchanged: each new icon is a NewIcon signal
    // and a fresh set of pixmaps for the status area to fetch.
    if (text == m_badge)
        return std::nullopt;
    m_badge = text;
    // Starts from the plain image each time, so going from "3" to "4" does not stack badges, and
    // an empty text brings the plain image back.
    m_icon.setIcon(badged_icon(m_image, QString::fromStdString(text)));
    return std::nullopt;
}

std::optional<std::string> TrayIcon::show_message(const DesktopNotification& notification)
{
    if (!available() || !m_icon.isVisible())
        return "no tray icon to show it";
    if (!QSystemTrayIcon::supportsMessages())
        return "the tray cannot show messages";
    // Replaced even by an empty link, so a click on this message cannot open the previous one's.
    m_messageLink = notification.launch_link;
    m_icon.showMessage(QString::fromStdString(notification.title), QString::fromStdString(notification.body), m_image);
    return std::nullopt;
}

bool TrayIcon::draws_own_messages() const
{
    return tray_draws_own_messages();
}

std::optional<QIcon> tray_image()
{
    // Decoded even when unused: a broken embedded image is a broken build.
    const QImage fallback(QStringLiteral(":/icons/tray-fallback.png"));
    if (fallback.isNull())
        return std::nullopt;
    // Read at the time of the call: a window icon set on the application later does not change an
    // image already returned.
    const auto window_icon = QApplication::windowIcon();
    return window_icon.isNull() ? QIcon(QPixmap::fromImage(fallback)) : window_icon;
}

} // namespace quillmere::platform
