#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). A click on one of ours hands its link to the running shell.

#include "platform/notifier.h"

#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quillmere::platform {

class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    DBusNotifier(std::string app_name, std::string identifier, LinkHandler on_click, QObject* parent = nullptr);

    void post(const DesktopNotification& notification, PostResult done) override;
    [[nodiscard]] bool do_not_disturb() override;

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void send(const DesktopNotification& notification, PostResult done);

    std::string m_appName;
    std::string m_identifier;
    LinkHandler m_onClick;
    QDBusServiceWatcher m_watcher;
    // Whether the current server reads markup in bodies; asked once per server.
    std::optional<bool> m_markup;
    // The server's "Inhibited" property, read once per server and then kept up to date by its signal.
    std::optional<bool> m_inhibited;
    // The links of the notifications this shell posted and the server still shows.
    std::map<uint, std::string> m_links;
};

} // namespace quillmere::platform
