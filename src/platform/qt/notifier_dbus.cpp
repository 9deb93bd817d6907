#include "platform/qt/notifier_dbus.h"

#include "notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

namespace quillmere::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A server that hangs must not keep a notification's answer waiting for long.
constexpr int kCallTimeoutMs = 10000;

QString error_text(const QDBusError& error)
{
    const auto message = error.message();
    return message.isEmpty() ? error.name() : error.name() + QStringLiteral(": ") + message;
}

} // namespace

DBusNotifier::DBusNotifier(std::string app_name, std::string identifier, LinkHandler on_click, QObject* parent)
    : QObject(parent),
      m_appName(std::move(app_name)),
      m_identifier(std::move(identifier)),
      m_onClick(std::move(on_click)),
      m_watcher(kService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange)
{
    auto bus = QDBusConnection::sessionBus();
    // Naming the service makes Qt accept these signals only from the name's current owner.
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(onNotificationClosed(uint, uint)));
    bus.connect(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // Another server took over: its capabilities and ids are its own.
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        m_markup.reset();
        m_inhibited.reset();
        m_links.clear();
    });
}

void DBusNotifier::post(const DesktopNotification& notification, PostResult done)
{
    if (m_markup) {
        send(notification, std::move(done));
        return;
    }
    const auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, notification, done = std::move(done)](QDBusPendingCallWatcher* finished) mutable {
            finished->deleteLater();
            const QDBusPendingReply<QStringList> reply = *finished;
            // Without an answer the body is sent as plain text; Notify reports the real failure.
            if (reply.isValid())
                m_markup = reply.value().contains(QStringLiteral("body-markup"));
            send(notification, std::move(done));
        });
}

void DBusNotifier::send(const DesktopNotification& notification, PostResult done)
{
    const bool markup = m_markup.value_or(false);
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(m_identifier));
    // The shell plays its own chime.
    hints.insert(QStringLiteral("suppress-sound"), true);
    call << QString::fromStdString(m_appName) << uint(0) << QString::fromStdString(m_identifier)
         << QString::fromStdString(notification_text(notification.title, false))
         << QString::fromStdString(notification_text(notification.body, markup))
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, link = notification.launch_link, done = std::move(done)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (!reply.isValid()) {
                done(error_text(reply.error()).toStdString());
                return;
            }
            m_links[reply.value()] = link;
            done(std::nullopt);
        });
}

bool DBusNotifier::do_not_disturb()
{
    if (!m_inhibited) {
        // Asked once per server and answered at once by a live one; a server without the
        // property (most have none) never asks for quiet.
        auto call = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << kInterface << QStringLiteral("Inhibited");
        const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
        m_inhibited = reply.isValid() && reply.value().variant().toBool();
    }
    return *m_inhibited;
}

void DBusNotifier::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != kInterface)
        return;
    if (changed.contains(QStringLiteral("Inhibited")))
        m_inhibited = changed.value(QStringLiteral("Inhibited")).toBool();
    else if (invalidated.contains(QStringLiteral("Inhibited")))
        m_inhibited.reset();
}

void DBusNotifier::onActionInvoked(uint id, const QString& action)
{
    const auto it = m_links.find(id);
    if (it == m_links.end() || action != QStringLiteral("default"))
        return;
    const auto link = it->second;
    m_onClick(link);
}

void DBusNotifier::onNotificationClosed(uint id, uint)
{
    m_links.erase(id);
}

std::unique_ptr<Notifier> make_notifier(std::string app_name, std::string identifier, LinkHandler on_click)
{
    return std::make_unique<DBusNotifier>(std::move(app_name), std::move(identifier), std::move(on_click));
}

} // namespace quillmere::platform
