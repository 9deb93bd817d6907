#pragma once
// Server certificates the engine refused and client certificates a server asks for, as the
// shell sees them.

#include <QUrl>

#include <string>
#include <vector>

namespace quillmere::platform {

// A certificate the engine would not accept. The engine refuses it in any case: the shell never
// clicks through.
struct CertificateProblem {
    QUrl url;
    // The engine's error number (net::ERR_CERT_*: -202 for an unknown authority).
    int code = 0;
    // The refused certificate's issuer, as its common name or organisation says.
    std::string issuer;
    // The certificate's validity has not begun (its date error is not an expiry).
    bool not_yet_valid = false;
    // The error belongs to the window's own document, not to something the page loads.
    bool main_frame = false;
};

// One certificate of the user's store that the engine offers a server asking for one.
struct ClientCertificate {
    // SHA-256 of the certificate, hex: how a choice is remembered.
    std::string fingerprint;
    std::string subject;
    std::string issuer;
    // "2027-03-01", the day it expires.
    std::string expires;

    bool operator==(const ClientCertificate&) const = default;
};

struct ClientCertificateRequest {
    // https://host:port of the server that asks.
    QUrl server;
    std::vector<ClientCertificate> offered;
};

} // namespace quillmere::platform
