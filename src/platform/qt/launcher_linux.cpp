#include "platform/launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace quillmere::platform {
namespace {

// The Unity launcher API (com.canonical.Unity.LauncherEntry), which the docks and
// panels of most Linux desktops read: the application's desktop file and its count.
class LauncherEntry final : public Launcher {
public:
    explicit LauncherEntry(std::string identifier)
        : m_uri(QStringLiteral("application://%1.desktop").arg(QString::fromStdString(identifier)))
    {
    }

    void show_waiting(std::uint32_t count) override
    {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/com/orvane/quillmere/launcher"),
            QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
        QVariantMap properties;
        properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count));
        properties.insert(QStringLiteral("count-visible"), count != 0);
        signal << m_uri << properties;
        QDBusConnection::sessionBus().send(signal);
    }

private:
    QString m_uri;
};

} // namespace

std::unique_ptr<Launcher> make_launcher(std::string identifier)
{
    return std::make_unique<LauncherEntry>(std::move(identifier));
}

} // namespace quillmere::platform
