#include "qt/accessibility_status.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariantMap>

#include <iterator>
#include <optional>
#include <utility>

namespace quillmere::platform {
namespace {

const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The accessibility bus's launcher keeps the desktop's word: IsEnabled while any assistive
// technology is on, ScreenReaderEnabled while a screen reader is. Without the launcher, none runs.
class StatusWatch final : public QObject {
    Q_OBJECT
public:
    StatusWatch(QObject& owner, QDBusConnection bus, std::function<void(AssistiveTechStatus)> on_status)
        : QObject(&owner), m_bus(std::move(bus)), m_onStatus(std::move(on_status))
    {
        auto* services = new QDBusServiceWatcher(kBusService, m_bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
        connect(services, &QDBusServiceWatcher::serviceRegistered, this, &StatusWatch::read);
        connect(services, &QDBusServiceWatcher::serviceUnregistered, this, [this] { tell({}); });
        m_bus.connect(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
            SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        read();
    }

public slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
    {
        if (interface != kStatusInterface)
            return;
        if (!invalidated.isEmpty()) {
            read();
            return;
        }
        auto status = m_status.value_or(AssistiveTechStatus{});
        take(changed, status);
        tell(status);
    }

private:
    void read()
    {
        auto call = QDBusMessage::createMethodCall(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("GetAll"));
        call << kStatusInterface;
        // Not activated: a desktop without the accessibility bus has no assistive technology running.
        call.setAutoStartService(false);
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QVariantMap> reply = *finished;
            AssistiveTechStatus status;
            if (!reply.isError())
                take(reply.value(), status);
            tell(status);
        });
    }

    static void take(const QVariantMap& properties, AssistiveTechStatus& status)
    {
        if (const auto it = properties.find(QStringLiteral("IsEnabled")); it != properties.end())
            status.active = it->toBool();
        if (const auto it = properties.find(QStringLiteral("ScreenReaderEnabled")); it != properties.end())
            status.screen_reader = it->toBool();
    }

    void tell(const AssistiveTechStatus& status)
    {
        if (m_status == status)
            return;
        m_status = status;
        m_onStatus(status);
    }

    QDBusConnection m_bus;
    std::function<void(AssistiveTechStatus)> m_onStatus;
    std::optional<AssistiveTechStatus> m_status;
};

constexpr const char* kVariables[] = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"};
// The variables the shell set itself, to be taken back.
bool g_set[std::size(kVariables)] = {};

} // namespace

void prepare_accessibility()
{
    // Qt reaches the accessibility bus only when the desktop announced assistive technology
    // before it started, and does not hear a later announcement; always there, its answers to a
    // screen reader cost nothing until one asks. The engine's pages follow Qt's accessibility
    // on this desktop only when asked to.
    for (size_t i = 0; i < std::size(kVariables); ++i) {
        g_set[i] = !qEnvironmentVariableIsSet(kVariables[i]);
        if (g_set[i])
            qputenv(kVariables[i], "1");
    }
}

void restore_accessibility_environment()
{
    for (size_t i = 0; i < std::size(kVariables); ++i) {
        if (std::exchange(g_set[i], false))
            qunsetenv(kVariables[i]);
    }
}

bool watch_accessibility_status(QObject& owner, std::function<void(AssistiveTechStatus)> on_status)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    new StatusWatch(owner, bus, std::move(on_status));
    return true;
}

} // namespace quillmere::platform

#include "accessibility_status_linux.moc"
