#pragma once
// The engine's certificate questions on a page: refused server certificates and servers asking
// for a client certificate, handed to the window's handlers.

#include "ports/window.h"

#include <QList>
#include <QSslCertificate>

#include <functional>

class QWebEnginePage;

namespace quillmere::platform {

// `is_top_request` tells whether a URL is the one the page's own document is being loaded from.
void answer_certificate_questions(
    QWebEnginePage& page, const WindowHandlers& handlers, std::function<bool(const QUrl& url)> is_top_request);

// A certificate as the dialog and the remembered choice see it.
[[nodiscard]] ClientCertificate describe_client_certificate(const QSslCertificate& certificate);

// The issuer as people name it: its common name, else its organisation.
[[nodiscard]] std::string issuer_name(const QSslCertificate& certificate);

} // namespace quillmere::platform
