#include "linux/notifier_dbus.h"
#include "qt/system_parts.h"

#include "shared/notification_markup.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <memory>

namespace quillmere::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kInhibited = QStringLiteral("Inhibited");
// A server that hangs must not keep a notification's answer waiting for long.
constexpr int kCallTimeoutMs = 10000;

QString error_text(const QDBusError& error)
{
    const auto message = error.message();
    return message.isEmpty() ? error.name() : error.name() + QStringLiteral(": ") + message;
}

// Sends `call` without waiting; `answer` runs on the UI thread with the reply.
void call_async(QObject* context, const QDBusMessage& call, std::function<void(const QDBusMessage&)> answer)
{
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
        [answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            answer(finished->reply());
        });
}

QDBusMessage bus_call(const QString& method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
}

// The reply's first argument when the call succeeded.
QVariant first_argument(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

} // namespace

DBusNotifier::DBusNotifier(std::string app_name, std::string identifier, NotifierHandlers handlers, QObject* parent)
    : QObject(parent), m_appName(std::move(app_name)), m_identifier(std::move(identifier)),
      m_handlers(std::move(handlers)),
      m_watcher(kService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange)
{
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
    bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // Another server took over (or the last one left): its capabilities and ids are its own.
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        m_capabilities.reset();
        m_book.clear();
        learn(false);
    });
    learn(false);
}

void DBusNotifier::learn(bool report)
{
    struct Answers {
        std::optional<bool> running;
        std::optional<bool> activatable;
    };
    const auto serial = ++m_learning;
    auto answers = std::make_shared<Answers>();
    auto settle = [this, serial, answers, report] {
        if (serial != m_learning || !answers->running || !answers->activatable)
            return;
        NotifierStatus status{true, *answers->running, *answers->activatable, false};
        if (!status.running) {
            set_status(status, report);
            return;
        }
        // A server without the property (most have none) never asks for quiet.
        auto get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
        get << kInterface << kInhibited;
        call_async(this, get, [this, serial, status, report](const QDBusMessage& reply) mutable {
            if (serial != m_learning)
                return;
            status.inhibited = first_argument(reply).value<QDBusVariant>().variant().toBool();
            set_status(status, report);
        });
    };
    auto has_owner = bus_call(QStringLiteral("NameHasOwner"));
    has_owner << kService;
    call_async(this, has_owner, [answers, settle](const QDBusMessage& reply) {
        answers->running = first_argument(reply).toBool();
        settle();
    });
    call_async(this, bus_call(QStringLiteral("ListActivatableNames")), [answers, settle](const QDBusMessage& reply) {
        answers->activatable = first_argument(reply).toStringList().contains(kService);
        settle();
    });
}

void DBusNotifier::set_status(NotifierStatus status, bool report)
{
    const bool changed = status != m_status;
    m_status = status;
    if ((changed || report) && m_handlers.on_status)
        m_handlers.on_status();
}

NotifierStatus DBusNotifier::status() const
{
    return m_status;
}

void DBusNotifier::recheck()
{
    learn(true);
}

void DBusNotifier::post(const DesktopNotification& notification, PostResult done)
{
    Post post{notification, {std::move(done)}};
    if (m_capabilities) {
        submit(std::move(post));
        return;
    }
    m_awaitingCapabilities.push_back(std::move(post));
    if (m_awaitingCapabilities.size() > 1)
        return;
    const auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    call_async(this, call, [this](const QDBusMessage& reply) {
        // Without an answer the body goes as plain text and no reply is offered; Notify
        // reports the real failure.
        m_capabilities
            = reply.type() == QDBusMessage::ReplyMessage ? first_argument(reply).toStringList() : QStringList{};
        for (auto& waiting : std::exchange(m_awaitingCapabilities, {}))
            submit(std::move(waiting));
    });
}

void DBusNotifier::submit(Post post)
{
    if (!post.notification.conversation) {
        send(std::move(post));
        return;
    }
    const auto key = conversation_key(*post.notification.conversation);
    const auto flying = m_inFlight.find(key);
    if (flying == m_inFlight.end()) {
        m_inFlight.emplace(key, InFlight{});
        send(std::move(post));
        return;
    }
    auto& next = flying->second.next;
    if (!next) {
        next = std::move(post);
        return;
    }
    // Only the newest text is shown; every caller hears how it went.
    next->notification = std::move(post.notification);
    for (auto& done : post.done)
        next->done.push_back(std::move(done));
}

void DBusNotifier::send(Post post)
{
    const auto& notification = post.notification;
    const auto capabilities = m_capabilities.value_or(QStringList{});
    const bool markup = capabilities.contains(QStringLiteral("body-markup"));
    std::optional<std::string> conversation;
    if (notification.conversation)
        conversation = conversation_key(*notification.conversation);
    const uint replaces = m_book.replaces(conversation);

    QStringList actions{QStringLiteral("default"), QStringLiteral("Open")};
    const bool reply_field = notification.reply_label && capabilities.contains(QStringLiteral("inline-reply"));
    if (reply_field)
        actions << QStringLiteral("inline-reply") << QString::fromStdString(*notification.reply_label);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(m_identifier));
    // The shell plays its own chime.
    hints.insert(QStringLiteral("suppress-sound"), true);
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QString::fromStdString(m_appName) << replaces << QString::fromStdString(m_identifier)
         << QString::fromStdString(notification_text(notification.title, false))
         << QString::fromStdString(notification_text(notification.body, markup)) << actions << hints << int(-1);
    ++m_unanswered;
    call_async(this, call,
        [this, replaces, shown = ShownNotification{conversation, notification.launch_link},
            done = std::move(post.done)](const QDBusMessage& reply) {
            --m_unanswered;
            const QVariant id = first_argument(reply);
            Posted posted;
            if (reply.type() != QDBusMessage::ReplyMessage || !id.canConvert<uint>()) {
                posted.error = error_text(QDBusError(reply)).toStdString();
            } else if (shown.conversation && m_inFlight.count(*shown.conversation)
                && m_inFlight.at(*shown.conversation).withdrawn) {
                // Read while the server was still answering: it goes at once.
                close(id.toUInt());
                posted.in_place = true;
            } else {
                // Still in the book, the replaced notification was on screen when this one took
                // its place; a closed one's id only names a new pop-up.
                posted.in_place = replaces != 0 && m_book.find(replaces) != nullptr;
                m_book.shown(id.toUInt(), shown);
            }
            if (!posted.error) {
                const auto early = std::find_if(m_earlyReplies.begin(), m_earlyReplies.end(),
                    [&](const auto& entry) { return entry.first == id.toUInt(); });
                if (early != m_earlyReplies.end()) {
                    const auto text = early->second;
                    m_earlyReplies.erase(early);
                    hand_reply(shown.conversation, text);
                }
            }
            if (m_unanswered == 0)
                m_earlyReplies.clear();
            for (const auto& caller : done)
                caller(posted);
            answered(shown.conversation);
        });
}

void DBusNotifier::answered(const std::optional<std::string>& conversation)
{
    if (!conversation)
        return;
    const auto flying = m_inFlight.find(*conversation);
    if (flying == m_inFlight.end())
        return;
    auto next = std::move(flying->second.next);
    m_inFlight.erase(flying);
    if (next)
        submit(std::move(*next));
}

void DBusNotifier::withdraw(const std::optional<std::string>& conversation)
{
    std::optional<std::string> key;
    if (conversation)
        key = conversation_key(*conversation);
    for (auto& [flying_key, flying] : m_inFlight) {
        if (key && flying_key != *key)
            continue;
        flying.withdrawn = true;
        // A read conversation's waiting text is not shown any more: no pop-up, no chime.
        if (auto next = std::exchange(flying.next, std::nullopt))
            for (const auto& caller : next->done)
                caller(Posted{std::nullopt, true});
    }
    for (const auto id : m_book.take(key))
        close(id);
}

void DBusNotifier::close(uint id)
{
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    // One the server closed meanwhile answers with an error; nothing is left to do either way.
    QDBusConnection::sessionBus().send(call);
}

void DBusNotifier::onPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != kInterface)
        return;
    if (changed.contains(kInhibited)) {
        auto status = m_status;
        status.inhibited = changed.value(kInhibited).toBool();
        set_status(status, false);
    } else if (invalidated.contains(kInhibited)) {
        learn(false);
    }
}

void DBusNotifier::onActivationToken(uint id, const QString& token)
{
    m_book.handed_token(id, token.toStdString());
}

void DBusNotifier::onActionInvoked(uint id, const QString& action)
{
    const auto* shown = m_book.find(id);
    if (!shown || action != QStringLiteral("default"))
        return;
    const auto link = shown->link;
    const auto token = m_book.token(id);
    // The conversation is being opened: its other notifications are read too. The clicked one
    // goes with them, for a server that keeps clicked notifications.
    if (shown->conversation)
        withdraw(shown->conversation);
    else
        m_book.closed(id);
    m_handlers.on_click(link, token);
}

void DBusNotifier::onNotificationReplied(uint id, const QString& text)
{
    // Also for a notification closed meanwhile: the agent typed the reply into it.
    if (const auto conversation = m_book.reply_target(id)) {
        hand_reply(*conversation, text);
        return;
    }
    // Its Notify answer is still on its way; a few such replies are plenty.
    constexpr std::size_t kEarlyRepliesKept = 16;
    if (m_unanswered > 0 && m_earlyReplies.size() < kEarlyRepliesKept)
        m_earlyReplies.emplace_back(id, text);
}

void DBusNotifier::hand_reply(const std::optional<std::string>& conversation, const QString& text)
{
    if (m_handlers.on_reply)
        m_handlers.on_reply(conversation, text.toStdString());
}

void DBusNotifier::onNotificationClosed(uint id, uint)
{
    m_book.closed(id);
}

std::unique_ptr<Notifier> make_notifier(std::string app_name, std::string identifier, NotifierHandlers handlers)
{
    return std::make_unique<DBusNotifier>(std::move(app_name), std::move(identifier), std::move(handlers));
}

} // namespace quillmere::platform
