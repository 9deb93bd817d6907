#pragma once
// The per-user folder for sockets, locks and other files of this session.

#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace quillmere::platform {

// XDG_RUNTIME_DIR when set (per user, 0700); Qt falls back to a private folder of its own.
inline QString runtime_dir()
{
    auto dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

} // namespace quillmere::platform
