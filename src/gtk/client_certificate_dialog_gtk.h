#pragma once
// The question which client certificate a server gets: the certificates offered, with subject,
// issuer and expiry; the first is preselected, Enter sends it, Esc sends none.

#include <gtk/gtk.h>

#include "ports/certificates.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

// Never modal, transient for `parent` when given; `chosen` runs once, with the fingerprint of
// the certificate sent or nothing.
void ask_client_certificate(GtkWindow* parent, const std::string& server, const std::vector<ClientCertificate>& offered,
    std::function<void(std::optional<std::string> fingerprint)> chosen);

} // namespace quillmere::platform
