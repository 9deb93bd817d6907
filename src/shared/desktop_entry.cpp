#include "shared/desktop_entry.h"

#include <QList>

namespace quillmere::platform {

QString exec_argument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // A reader undoes the string escapes first, then the quoting.
    QString out = QStringLiteral("\"");
    for (const QChar c : quoted) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'%')
            out += QStringLiteral("%%");
        else
            out += c;
    }
    out += u'"';
    return out;
}

bool autostart_entry_enabled(const QByteArray& entry)
{
    bool main_group = false;
    for (const auto& raw : entry.split('\n')) {
        const auto line = raw.trimmed();
        if (line.startsWith('[')) {
            main_group = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.indexOf('=');
        if (!main_group || line.startsWith('#') || equals < 0)
            continue;
        const auto key = line.left(equals).trimmed();
        const auto value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

QByteArray autostart_entry_text(const QString& product, const QString& program, const QString& identifier)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 --hidden\nIcon=%3\n"
                          "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
        .arg(product, exec_argument(program), identifier)
        .toUtf8();
}

} // namespace quillmere::platform
