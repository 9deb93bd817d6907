#include "platform/qt/tray_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace quillmere::platform {

std::optional<std::string> tray_message_blocker()
{
    // A StatusNotifierItem's messages go to the desktop's notification service, the one a
    // failed notification went to; only an XEmbed tray draws its own bubbles.
    const auto* bus = QDBusConnection::sessionBus().interface();
    if (bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")) &&
        !bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        return "the desktop's notification service is not running";
    return std::nullopt;
}

} // namespace quillmere::platform
