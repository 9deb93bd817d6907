#pragma once
// The pieces of a freedesktop desktop entry the shell writes and reads back (its
// autostart entry).

#include <QByteArray>
#include <QString>

namespace quillmere::platform {

// One argument of an Exec value: quoted, with `"`, "`", "$" and "\" escaped inside the
// quotes, then the escapes of every string value on top (each backslash doubled, a line
// break as "\n"), and "%" doubled so it is never a field code.
[[nodiscard]] QString exec_argument(const QString& argument);

// Whether an autostart entry starts its program at login: not when the desktop switched it
// off, with Hidden=true or GNOME's X-GNOME-Autostart-enabled=false, in its main group.
[[nodiscard]] bool autostart_entry_enabled(const QByteArray& entry);

// The autostart entry that starts `program` hidden at login, named `product`, with the icon of
// `identifier`.
[[nodiscard]] QByteArray autostart_entry_text(
    const QString& product, const QString& program, const QString& identifier);

} // namespace quillmere::platform
