#include "qt/system_parts.h"

#include <QDir>

#include <shlobj.h>
#include <windows.h>

namespace quillmere::platform {
namespace {

// The roaming folder, so settings follow the user between machines. Qt's generic
// data and config locations are the local folder here.
QString roaming_dir(const QString& identifier)
{
    PWSTR path = nullptr;
    QString base;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)))
        base = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path);
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + identifier;
}

} // namespace

QString app_data_dir(const QString& identifier)
{
    return roaming_dir(identifier);
}

// The same folder as the data: there is no separate configuration folder on Windows.
QString app_config_dir(const QString& identifier)
{
    return roaming_dir(identifier);
}

} // namespace quillmere::platform
