#include "qt/system_parts.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariantMap>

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
        auto call
            = QDBusMessage::createMethodCall(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("GetAll"));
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

constexpr const char* kAlwaysOn = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
constexpr const char* kEnginePages = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";
// Whether the shell set the engine's variable itself, to take it back.
bool g_engine_variable_set = false;

} // namespace

void prepare_accessibility()
{
    // Qt reaches the accessibility bus only when the desktop had announced assistive technology
    // when it started (or when the bus came up), and does not hear a later announcement: told
    // to reach it always, it answers a screen reader whenever one starts, which costs nothing
    // until one asks. Qt reads this when the bus appears, so it stays for the shell's lifetime.
    if (!qEnvironmentVariableIsSet(kAlwaysOn))
        qputenv(kAlwaysOn, "1");
    // The engine's pages follow Qt's accessibility on this desktop only when asked to.
    g_engine_variable_set = !qEnvironmentVariableIsSet(kEnginePages);
    if (g_engine_variable_set)
        qputenv(kEnginePages, "1");
}

void restore_accessibility_environment()
{
    if (std::exchange(g_engine_variable_set, false))
        qunsetenv(kEnginePages);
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
