/*
 * Carries notification traffic between the session bus and m_flow, which keeps the state.
 * Outgoing, bus() gives the flow functions that build D-Bus calls and feed the replies back to it;
 * incoming, the slots pass on the server's signals. Answers about presence and inhibition return
 * with the serial they were asked under, and a Notify answer with its ticket, so the flow can tell
 * which question they belong to.
 */
#include "linux/notifier_dbus.h"
#include "qt/system_parts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace quillmere::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kInhibited = QStringLiteral("Inhibited");
// A server that hangs must not keep a notification's answer waiting for long.
constexpr int kCallTimeoutMs = 10000;

// Name "a.b" with message "c" gives "a.b: c"; with an empty message the name stands alone.
QString error_text(const QDBusError& error)
{
    const auto message = error.message();
    return message.isEmpty() ? error.name() : error.name() + QStringLiteral(": ") + message;
}

// Sends `call` without waiting; `answer` runs on the UI thread with the reply.
void call_async(QObject* context, const QDBusMessage& call, std::function<void(const QDBusMessage&)> answer)
{
    // `context` is both the watcher's parent and the connection's receiver, so destroying the
    // notifier drops the pending answers and no lambda runs on a dead `this`.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
        [answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
            // The watcher is still emitting its signal here, so it can only be deleted later.
            // Errors and timeouts arrive this way too, as error messages.
            finished->deleteLater();
            answer(finished->reply());
        });
}

QDBusMessage bus_call(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
}

QDBusMessage server_call(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// The reply's first argument when the call succeeded.
QVariant first_argument(const QDBusMessage& reply)
{
    // An error reply can carry arguments as well, namely its text, so the type is checked first.
    // The invalid QVariant returned otherwise reads as false or an empty list at the callers.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

std::vector<std::string> strings_of(const QVariant& list)
{
    std::vector<std::string> out;
    for (const auto& item : list.toStringList())
        out.push_back(item.toStdString());
    return out;
}

QDBusMessage notify_message(const NotifyCall& call)
{
    QStringList actions;
    for (const auto& action : call.actions)
        actions << QString::fromStdString(action);
    QVariantMap hints;
    // Each hint keeps its own type in the map: a bool travels as a D-Bus boolean, not as the text
    // "true".
    for (const auto& [name, value] : call.hints)
        hints.insert(QString::fromStdString(name),
            std::holds_alternative<bool>(value) ? QVariant(std::get<bool>(value))
                                                : QVariant(QString::fromStdString(std::get<std::string>(value))));
    auto message = server_call(QStringLiteral("Notify"));
    // The D-Bus signature follows from the C++ types streamed here, hence the explicit uint and
    // int. The final -1 leaves the expiry time to the server.
    message << QString::fromStdString(call.app_name) << uint(call.replaces) << QString::fromStdString(call.app_icon)
            << QString::fromStdString(call.summary) << QString::fromStdString(call.body) << actions << hints << int(-1);
    return message;
}

} // namespace

DBusNotifier::DBusNotifier(std::string app_name, std::string identifier, NotifierHandlers handlers, QObject* parent)
    : QObject(parent), m_flow(std::move(app_name), std::move(identifier), std::move(handlers)),
      m_watcher(kService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange)
{
    // The slots are found by their signature strings at run time, so renaming one or changing its
    // parameters still compiles but its signal no longer arrives.
    auto bus = QDBusConnection::sessionBus();
    // Naming the service makes Qt accept these signals only from the name's current owner.
    bus.connect(
        kService, kPath, kInterface, QStringLiteral("ActivationToken"), this, SLOT(onActivationToken(uint, QString)));
    bus.connect(
        kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(onNotificationClosed(uint, uint)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationReplied"), this,
        SLOT(onNotificationReplied(uint, QString)));
    // This signal belongs to the properties interface and may report on other interfaces of the
    // same object, so the slot filters by name.
    bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { m_flow.owner_changed(); });
    // Comes last, so that the signals are already connected when the flow asks its first questions
    // and a change in between is not missed.
    m_flow.start(this->bus());
}

// The functions capture `this`, so they must not be called once the notifier is gone.
NotificationBus DBusNotifier::bus()
{
    NotificationBus calls;
    // A failed call gives the flow an empty list, the same as a server that reports no
    // capabilities.
    calls.ask_capabilities = [this] {
        call_async(this, server_call(QStringLiteral("GetCapabilities")),
            [this](const QDBusMessage& reply) { m_flow.capabilities(strings_of(first_argument(reply))); });
    };
    calls.notify = [this](const NotifyCall& call, std::uint64_t ticket) {
        // The server's id is known only from the reply; until then the ticket identifies the
        // notification.
        call_async(this, notify_message(call), [this, ticket](const QDBusMessage& reply) {
            const QVariant id = first_argument(reply);
            // A successful reply without a usable id counts as a failure too, since nothing could
            // later close or match that notification.
            if (reply.type() != QDBusMessage::ReplyMessage || !id.canConvert<uint>())
                m_flow.notified(ticket, std::nullopt, error_text(QDBusError(reply)).toStdString());
            else
                m_flow.notified(ticket, id.toUInt(), {});
        });
    };
    calls.close = [](std::uint32_t id) {
        auto call = server_call(QStringLiteral("CloseNotification"));
        call << uint(id);
        // One the server closed meanwhile answers with an error; nothing is left to do either way.
        QDBusConnection::sessionBus().send(call);
    };
    // Asked of the bus itself: a call to the server's own name could start it, which would spoil
    // the answer.
    calls.ask_running = [this](unsigned serial) {
        auto has_owner = bus_call(QStringLiteral("NameHasOwner"));
        has_owner << kService;
        call_async(this, has_owner,
            [this, serial](const QDBusMessage& reply) { m_flow.running(serial, first_argument(reply).toBool()); });
    };
    // A server that is not running can still be listed here, as the bus is able to start it on
    // demand.
    calls.ask_activatable = [this](unsigned serial) {
        call_async(this, bus_call(QStringLiteral("ListActivatableNames")), [this, serial](const QDBusMessage& reply) {
            m_flow.activatable(serial, first_argument(reply).toStringList().contains(kService));
        });
    };
    calls.ask_inhibited = [this](unsigned serial) {
        auto get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
        get << kInterface << kInhibited;
        call_async(this, get, [this, serial](const QDBusMessage& reply) {
            // Get wraps its result in a D-Bus variant, so the value is unwrapped twice. A server
            // without this property answers with an error, which ends as false.
            m_flow.inhibited(serial, first_argument(reply).value<QDBusVariant>().variant().toBool());
        });
    };
    return calls;
}

void DBusNotifier::onPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != kInterface)
        return;
    // A server may send the new value or only announce that the old one is stale; the second case
    // has no value to pass on.
    if (changed.contains(kInhibited))
        m_flow.inhibited_changed(changed.value(kInhibited).toBool());
    else if (invalidated.contains(kInhibited))
        m_flow.inhibited_invalidated();
}

void DBusNotifier::onActivationToken(uint id, const QString& token)
{
    m_flow.activation_token(id, token.toStdString());
}

void DBusNotifier::onActionInvoked(uint id, const QString& action)
{
    m_flow.action_invoked(id, action.toStdString());
}

void DBusNotifier::onNotificationReplied(uint id, const QString& text)
{
    m_flow.replied(id, text.toStdString());
}

// The reason is dropped: expired, dismissed and closed by request are all the same to the flow.
void DBusNotifier::onNotificationClosed(uint id, uint)
{
    m_flow.closed(id);
}

std::unique_ptr<Notifier> make_notifier(std::string app_name, std::string identifier, NotifierHandlers handlers)
{
    // No parent is given, so the unique_ptr is the only owner.
    return std::make_unique<DBusNotifier>(std::move(app_name), std::move(identifier), std::move(handlers));
}

} // namespace quillmere::platform
