#pragma once
// The certificate authorities the system trusts, for the page's engine and the shell's own
// requests alike: the distribution's bundle (what update-ca-certificates writes, with what an
// administrator added), or where OpenSSL's SSL_CERT_FILE points, plus the extra files the
// network settings name.

#include "shared/trust_bundle.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct TrustParameters {
    // "paths=/a:/b" for p11-kit's trust module; empty when no path could be passed.
    std::string parameters;
    // Paths the module's argument syntax cannot carry (':', spaces, quotes, backslashes).
    std::vector<std::string> skipped;

    bool operator==(const TrustParameters&) const = default;
};

[[nodiscard]] TrustParameters trust_module_parameters(const std::vector<std::string>& paths);

// The certificates of PEM files and of the files in folders; one without any is logged and skipped.
[[nodiscard]] QList<QSslCertificate> read_authorities(const std::vector<std::string>& paths);

// `configuration` trusting the `system` store (Qt's own idea of it when empty) and `extra`.
// Given neither, it stays as it is: Qt then loads the system's folders on demand.
[[nodiscard]] QSslConfiguration with_authorities(
    QSslConfiguration configuration, const QList<QSslCertificate>& system, const QList<QSslCertificate>& extra);

} // namespace quillmere::platform
