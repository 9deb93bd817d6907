#include "qt/system_trust.h"

#include "ports/log.h"

#include <QFileInfo>

#include <algorithm>

namespace quillmere::platform {
TrustParameters trust_module_parameters(const std::vector<std::string>& paths)
{
    TrustParameters out;
    std::string joined;
    std::vector<std::string> taken;
    for (const auto& path : paths) {
        // The module splits its argument at blanks and its list at ':'; NSS reads quotes and
        // backslashes of its own: such a path cannot be passed through both.
        const bool passable = !path.empty() && path.find_first_of(": \t\n\"'\\") == std::string::npos;
        if (!passable) {
            out.skipped.push_back(path);
            continue;
        }
        if (std::find(taken.begin(), taken.end(), path) != taken.end())
            continue;
        taken.push_back(path);
        joined += (joined.empty() ? "" : ":") + path;
    }
    if (!joined.empty())
        out.parameters = "paths=" + joined;
    return out;
}

QList<QSslCertificate> read_authorities(const std::vector<std::string>& paths)
{
    QList<QSslCertificate> out;
    for (const auto& path : paths) {
        const auto name = QString::fromStdString(path);
        const auto found = QFileInfo(name).isDir() ? QSslCertificate::fromPath(
                               name + QStringLiteral("/*"), QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard)
                                                   : QSslCertificate::fromPath(name, QSsl::Pem);
        if (found.isEmpty())
            log::warn(log::target::lib, "trusted certificates: no certificate in {}", path);
        out += found;
    }
    return out;
}

QSslConfiguration with_authorities(
    QSslConfiguration configuration, const QList<QSslCertificate>& system, const QList<QSslCertificate>& extra)
{
    if (system.isEmpty() && extra.isEmpty())
        return configuration;
    // Qt loads the system's store on demand only while the list is untouched: once anything is
    // added, the system's must be in it by name.
    configuration.setCaCertificates((system.isEmpty() ? QSslConfiguration::systemCaCertificates() : system) + extra);
    return configuration;
}

} // namespace quillmere::platform
