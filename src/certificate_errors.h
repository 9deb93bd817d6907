#pragma once
// Certificates the engine refused: what the log and the start page say of them, and the main
// window's handling of them.

#include "guarded.h"
#include "links.h"
#include "ports/certificates.h"
#include "start_page.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

struct CertificateErrorText {
    // What the start page is told ("authority"), and the words after "the certificate"
    // ("is signed by an authority this computer does not trust").
    std::string_view key;
    std::string_view words;

    bool operator==(const CertificateErrorText&) const = default;
};

// The engine's error number (net::ERR_CERT_*) in words; an unknown number is "invalid".
[[nodiscard]] CertificateErrorText certificate_error_text(int code, bool not_yet_valid = false);

// The start page's notice for `problem`: the host, the error's key and the issuer.
[[nodiscard]] StartPageNotice certificate_notice(const platform::CertificateProblem& problem);

struct CertificateErrorState {
    // The refused certificate of the main window's current top-frame load, until it has finished.
    Guarded<std::optional<StartPageNotice>> refused;
};

// Logs every refusal with the host and the engine's error; one of the dashboard's own documents
// is kept for the end of its load, which then shows the start page (see take_certificate_error).
void handle_certificate_error(
    platform::App& app, const NavigationPolicy& policy, const platform::CertificateProblem& problem);

// The refusal of the main window's current load, if it was one; cleared by the call.
[[nodiscard]] std::optional<StartPageNotice> take_certificate_error(platform::App& app);

} // namespace quillmere
