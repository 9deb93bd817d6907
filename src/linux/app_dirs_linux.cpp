#include "qt/system_parts.h"

#include <QStandardPaths>

namespace quillmere::platform {

// The XDG folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME) under the identifier.
QString app_data_dir(const QString& identifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + identifier;
}

QString app_config_dir(const QString& identifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + identifier;
}

} // namespace quillmere::platform
