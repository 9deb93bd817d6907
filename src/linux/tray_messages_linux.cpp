#include "qt/system_parts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <optional>

namespace quillmere::platform {
namespace {

// Whether a StatusNotifierWatcher was on the bus when the tray was made; unknown until the
// bus has answered.
std::optional<bool> g_status_notifier_tray;

} // namespace

void learn_tray_kind()
{
    // Qt makes its tray a StatusNotifierItem when a watcher is on the bus as the icon is
    // created, and keeps that kind; the same question, asked without waiting, gives its answer.
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameHasOwner"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<bool> reply = *finished;
        g_status_notifier_tray = reply.isValid() && reply.value();
    });
}

bool tray_draws_own_messages()
{
    // A StatusNotifierItem posts its messages to the desktop's notification service; only an
    // XEmbed icon draws bubbles. Until the bus has answered, count on the former.
    return g_status_notifier_tray == false;
}

std::optional<std::string> take_host_activation_token()
{
    // Qt's StatusNotifierItem puts what the host gives with ProvideXdgActivationToken (before
    // Activate or a menu event) into XDG_ACTIVATION_TOKEN and leaves it there: taken out, it
    // serves this activation only and never reaches a program the shell starts.
    constexpr const char* kVariable = "XDG_ACTIVATION_TOKEN";
    auto token = qEnvironmentVariable(kVariable).toStdString();
    qunsetenv(kVariable);
    if (token.empty())
        return std::nullopt;
    return token;
}

} // namespace quillmere::platform
