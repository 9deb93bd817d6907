#pragma once
// The question which client certificate a server gets: the certificates the engine offers, with
// subject, issuer and expiry; the first is preselected, Enter sends it, Esc sends none.

#include "ports/certificates.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillmere::platform {

// Never modal; `chosen` runs once, with the fingerprint of the certificate sent or nothing.
void ask_client_certificate(QWidget* parent, const std::string& server, const std::vector<ClientCertificate>& offered,
    std::function<void(std::optional<std::string> fingerprint)> chosen);

} // namespace quillmere::platform
