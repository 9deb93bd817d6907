/*
 * Switches start at login by writing or removing one registry value named by the identifier; no
 * copy of the setting is kept, so each call reads the registry anew.
 */
#include "qt/system_parts.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace quillmere::platform {
namespace {

// The per-user Run key, which Windows reads at login.
class RunKeyAutostart final : public Autostart {
public:
    explicit RunKeyAutostart(std::string identifier) : m_name(QString::fromStdString(identifier)) { }

    std::variant<bool, std::string> enabled() override
    {
        QSettings key(kRunKey, QSettings::NativeFormat);
        // Only the value's presence counts: an entry with an outdated program path still reads as
        // on.
        return key.contains(m_name);
    }

    std::optional<std::string> set_enabled(bool on) override
    {
        // The quotes keep a path with spaces, such as one under "Program Files", apart from the
        // switch.
        QSettings key(kRunKey, QSettings::NativeFormat);
        if (on)
            key.setValue(m_name,
                QStringLiteral("\"%1\" --hidden")
                    .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())));
        else
            key.remove(m_name);
        // QSettings may delay its writes; without the sync, status() could miss a failed one.
        key.sync();
        if (key.status() != QSettings::NoError)
            return "cannot write the Run key";
        return std::nullopt;
    }

private:
    static inline const QString kRunKey
        = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

    QString m_name;
};

} // namespace

std::unique_ptr<Autostart> make_autostart(std::string identifier, std::string)
{
    return std::make_unique<RunKeyAutostart>(std::move(identifier));
}

} // namespace quillmere::platform
