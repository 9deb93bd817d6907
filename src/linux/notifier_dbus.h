#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). A click on one of ours hands its link to the running shell; a
// conversation's new notification replaces its last one; a typed reply reaches the shell.
// Nothing here waits for the bus on the UI thread: the server's capabilities, its presence
// and its do-not-disturb property are learnt by asynchronous calls and kept up to date by
// its signals.

#include "linux/notification_book.h"
#include "ports/notifier.h"

#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    DBusNotifier(std::string app_name, std::string identifier, NotifierHandlers handlers, QObject* parent = nullptr);

    void post(const DesktopNotification& notification, PostResult done) override;
    void withdraw(const std::optional<std::string>& conversation) override;
    [[nodiscard]] NotifierStatus status() const override;
    void recheck() override;

private slots:
    void onActivationToken(uint id, const QString& token);
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);
    void onNotificationReplied(uint id, const QString& text);
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void send(const DesktopNotification& notification, PostResult done);
    void close(uint id);
    // Learns whether a server runs or can be started and whether it asks for quiet; the
    // status handler hears of a change, or of every answer when `report` is set.
    void learn(bool report);
    void set_status(NotifierStatus status, bool report);

    std::string m_appName;
    std::string m_identifier;
    NotifierHandlers m_handlers;
    QDBusServiceWatcher m_watcher;
    // The current server's capabilities, asked once per server.
    std::optional<QStringList> m_capabilities;
    NotifierStatus m_status;
    // Tells the answers of an older question from the newest one's.
    unsigned m_learning = 0;
    NotificationBook m_book;
};

} // namespace quillmere::platform
