#include "qt/system_parts.h"

#include <QDBusConnection>

namespace quillmere::platform {
namespace {

// logind announces a sleep with PrepareForSleep(true) and the wake-up with PrepareForSleep(false).
class SleepSignal final : public QObject {
    Q_OBJECT
public:
    SleepSignal(QObject& owner, std::function<void()> on_resume) : QObject(&owner), m_onResume(std::move(on_resume)) { }

public slots:
    void prepareForSleep(bool sleeping)
    {
        if (!sleeping && m_onResume)
            m_onResume();
    }

private:
    std::function<void()> m_onResume;
};

} // namespace

bool watch_sleep(QObject& owner, std::function<void()> on_resume)
{
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    auto* receiver = new SleepSignal(owner, std::move(on_resume));
    // A match on the signal alone: logind may start after the shell, or restart, and keeps its name.
    return bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), receiver,
        SLOT(prepareForSleep(bool)));
}

} // namespace quillmere::platform

#include "sleep_watch_linux.moc"
