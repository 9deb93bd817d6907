/*
 * Turns start at login on or off by writing or deleting one desktop file, and answers whether it
 * is on by reading that same file. Nothing is cached, so a change made outside the program shows
 * at the next query. Both operations get the location from path(), and failures come back as text.
 */
#include "qt/system_parts.h"

#include "shared/program_file.h"
#include "shared/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace quillmere::platform {
namespace {

// An XDG autostart entry ($XDG_CONFIG_HOME/autostart/<identifier>.desktop), which every
// freedesktop session reads at login.
class XdgAutostart final : public Autostart {
public:
    XdgAutostart(std::string identifier, std::string product)
        : m_identifier(QString::fromStdString(identifier)), m_product(QString::fromStdString(product))
    {
    }

    std::variant<bool, std::string> enabled() override
    {
        // A missing file is a plain false, while one that exists but cannot be opened is an error,
        // so the variant then holds text.
        QFile file(path());
        if (!file.exists())
            return false;
        if (!file.open(QIODevice::ReadOnly))
            return file.errorString().toStdString();
        // An entry the user switched off in the session's settings stays, marked so.
        return autostart_entry_enabled(file.readAll());
    }

    std::optional<std::string> set_enabled(bool on) override
    {
        const auto target = path();
        if (!on) {
            // Switching off twice succeeds, as a file that is already gone is no failure.
            if (QFile::exists(target) && !QFile::remove(target))
                return "cannot remove " + target.toStdString();
            return std::nullopt;
        }
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return "cannot create the folder of " + target.toStdString();
        // The text goes to a temporary file that commit() renames over the target, so a failed or
        // short write leaves the previous entry intact.
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly))
            return file.errorString().toStdString();
        // Looked up at each call, so switching on again refreshes an entry that names an old path.
        const auto program = QString::fromStdString(running_program_file());
        const auto text = autostart_entry_text(m_product, program, m_identifier);
        if (file.write(text) != text.size() || !file.commit())
            return file.errorString().toStdString();
        return std::nullopt;
    }

private:
    [[nodiscard]] QString path() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
            + m_identifier + QStringLiteral(".desktop");
    }

    QString m_identifier;
    QString m_product;
};

} // namespace

std::unique_ptr<Autostart> make_autostart(std::string identifier, std::string product)
{
    return std::make_unique<XdgAutostart>(std::move(identifier), std::move(product));
}

} // namespace quillmere::platform
