#pragma once
// Client certificates: which one a server of the dashboard gets, remembered per server, and
// none for anyone else or without the user's choice.

#include "links.h"
#include "ports/certificates.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

// The remembered choices: server ("host:port") → the chosen certificate's fingerprint.
inline constexpr std::string_view kClientCertificatesFile = "client-certificates.json";

enum class ClientCertificateStep { SendNone, Send, Ask };

struct ClientCertificateDecision {
    ClientCertificateStep step = ClientCertificateStep::SendNone;
    // The certificate to send (Send).
    std::string fingerprint;

    bool operator==(const ClientCertificateDecision&) const = default;
};

// A server outside the dashboard's origins gets none without a question; a dashboard server gets
// the remembered certificate while the engine still offers it, else the user is asked.
[[nodiscard]] ClientCertificateDecision decide_client_certificate(bool dashboard,
    const std::optional<std::string>& remembered, const std::vector<platform::ClientCertificate>& offered);

// "host:port" of an https URL (443 when it names none).
[[nodiscard]] std::string client_certificate_server(const QUrl& server);

// The user is being asked which certificate to send: a load waits for the answer.
[[nodiscard]] bool client_certificate_question_open(platform::App& app);

// Answers the engine's request: the remembered certificate silently, else the user's choice,
// which is then remembered; none for a server outside the dashboard.
void handle_client_certificate(platform::App& app, const NavigationPolicy& policy,
    const platform::ClientCertificateRequest& request, std::function<void(std::optional<std::string>)> answer);

} // namespace quillmere
