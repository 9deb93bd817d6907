#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). A click on one of ours hands its link to the running shell; a
// conversation's new notification replaces its last one; a typed reply reaches the shell.
// Nothing here waits for the bus on the UI thread: the server's capabilities, its presence
// and its do-not-disturb property are learnt by asynchronous calls and kept up to date by
// its signals.

#include "shared/notification_book.h"
#include "ports/notifier.h"

#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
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
    // A post and the callers it answers: a burst of one conversation's posts is merged into
    // its newest, which answers them all.
    struct Post {
        DesktopNotification notification;
        std::vector<PostResult> done;
    };
    // A conversation whose Notify call waits for the server's answer: until it comes, the id
    // to replace is unknown, so the conversation's next post waits for it.
    struct InFlight {
        std::optional<Post> next;
        // Read meanwhile: the pop-up is closed as soon as its id is known.
        bool withdrawn = false;
    };

    void submit(Post post);
    void send(Post post);
    void answered(const std::optional<std::string>& conversation);
    void hand_reply(const std::optional<std::string>& conversation, const QString& text);
    void close(uint id);
    // Learns whether a server runs or can be started and whether it asks for quiet; the
    // status handler hears of a change, or of every answer when `report` is set.
    void learn(bool report);
    void set_status(NotifierStatus status, bool report);

    std::string m_appName;
    std::string m_identifier;
    NotifierHandlers m_handlers;
    QDBusServiceWatcher m_watcher;
    // The current server's capabilities, asked once per server; posts wait for the answer.
    std::optional<QStringList> m_capabilities;
    std::vector<Post> m_awaitingCapabilities;
    std::map<std::string, InFlight> m_inFlight;
    // Notify calls not answered yet, and replies that came for ids not known yet: the server's
    // signal may overtake the answer that tells the id.
    int m_unanswered = 0;
    std::vector<std::pair<uint, QString>> m_earlyReplies;
    NotifierStatus m_status;
    // Tells the answers of an older question from the newest one's.
    unsigned m_learning = 0;
    NotificationBook m_book;
};

} // namespace quillmere::platform
