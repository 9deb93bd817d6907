#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus): the bus side of shared/notification_flow, which keeps what the shell
// showed. Nothing here waits for the bus on the UI thread: every call is asynchronous, and the
// server's presence, do-not-disturb property and ids are kept up to date by its signals.

#include "ports/notifier.h"
#include "shared/notification_flow.h"

#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <string>

namespace quillmere::platform {

class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    DBusNotifier(std::string app_name, std::string identifier, NotifierHandlers handlers, QObject* parent = nullptr);

    void post(const DesktopNotification& notification, PostResult done) override { m_flow.post(notification, done); }
    void withdraw(const std::optional<std::string>& conversation) override { m_flow.withdraw(conversation); }
    [[nodiscard]] NotifierStatus status() const override { return m_flow.status(); }
    void recheck() override { m_flow.recheck(); }

private slots:
    void onActivationToken(uint id, const QString& token);
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);
    void onNotificationReplied(uint id, const QString& text);
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    [[nodiscard]] NotificationBus bus();

    NotificationFlow m_flow;
    QDBusServiceWatcher m_watcher;
};

} // namespace quillmere::platform
