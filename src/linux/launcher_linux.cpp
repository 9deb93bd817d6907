#include "qt/system_parts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace quillmere::platform {
namespace {

// The Unity launcher API (com.canonical.Unity.LauncherEntry), which the docks and
// panels of most Linux desktops read: the application's desktop file, its count and progress.
class LauncherEntry final : public Launcher {
public:
    explicit LauncherEntry(std::string identifier)
        : m_uri(QStringLiteral("application://%1.desktop").arg(QString::fromStdString(identifier)))
    {
    }

    void show_waiting(std::uint32_t count) override
    {
        m_count = count;
        send();
    }

    void show_progress(std::optional<double> fraction) override
    {
        m_progress = fraction;
        send();
    }

private:
    // Every signal carries the whole state, so a dock that starts late catches up at once.
    void send()
    {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/com/orvane/quillmere/launcher"),
            QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
        QVariantMap properties;
        properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(m_count));
        properties.insert(QStringLiteral("count-visible"), m_count != 0);
        properties.insert(QStringLiteral("progress"), m_progress.value_or(0.0));
        properties.insert(QStringLiteral("progress-visible"), m_progress.has_value());
        signal << m_uri << properties;
        QDBusConnection::sessionBus().send(signal);
    }

    QString m_uri;
    std::uint32_t m_count = 0;
    std::optional<double> m_progress;
};

} // namespace

std::unique_ptr<Launcher> make_launcher(std::string identifier)
{
    return std::make_unique<LauncherEntry>(std::move(identifier));
}

} // namespace quillmere::platform
