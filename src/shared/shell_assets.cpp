/*
 * Maps an address on the asset host to a compiled-in resource and returns its bytes with a content
 * type.
 */
#include "shared/shell_assets.h"

#include "ports/shell_urls.h"

#include <QFile>

namespace quillmere::platform {

std::optional<ShellAsset> read_shell_asset(const QUrl& url)
{
    if (url.host().toStdString() != kAssetHost)
        return std::nullopt;
    auto path = url.path();
    if (path.isEmpty() || path == u"/")
        path = QStringLiteral("/index.html");
    // Only the files compiled in under :/offline can be reached.
    QFile file(QStringLiteral(":/offline") + path);
    // QUrl::path() has already decoded percent escapes, so dots written as %2e are refused here
    // too.
    if (path.contains(u"..") || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ShellAsset{file.readAll().toStdString(), path.endsWith(u".html") ? "text/html" : "application/octet-stream"};
}

} // namespace quillmere::platform
