#include "platform/qt/tray_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace quillmere::platform {

bool tray_draws_own_messages()
{
    // Qt's tray is a StatusNotifierItem while a watcher is on the bus, and such an item posts
    // its messages to the desktop's notification service; only an XEmbed icon draws bubbles.
    const auto* bus = QDBusConnection::sessionBus().interface();
    return !bus || !bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

} // namespace quillmere::platform
