#include "qt/system_parts.h"

#include <QProcess>
#include <QString>

namespace quillmere::platform {

std::optional<std::string> open_with_default_handler(const std::string& url)
{
    // xdg-open takes its first argument as an option when it starts with "-" and has no "--".
    if (url.empty() || url.front() == '-')
        return "refusing to open " + url;
    // Argument vector, no shell: the URL can never become a command.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)}))
        return "cannot start xdg-open";
    return std::nullopt;
}

} // namespace quillmere::platform
