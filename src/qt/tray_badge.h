#pragma once
// The tray image with the waiting count drawn on it, for desktops whose launchers show no
// count of their own.

#include <QIcon>
#include <QString>

namespace quillmere::platform {

// `base` with `text` ("3", "9+") in a red badge over its lower right corner, drawn afresh at
// whatever size the status area asks for, so the digits stay sharp from 16 px up. Empty
// `text` gives `base` itself.
[[nodiscard]] QIcon badged_icon(const QIcon& base, const QString& text);

} // namespace quillmere::platform
