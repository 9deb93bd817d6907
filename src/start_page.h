#pragma once
// The shell's start page in the main window: what it says while the dashboard cannot be shown,
// and how long it waits before it checks again.

#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

// Why the start page has the window, when it is not simply waiting for the network.
// Proxy: the user cancelled the proxy's login; the page then checks only when asked to.
// Certificate: the dashboard's certificate was refused; `certificate` says which and why.
enum class StartPageReason { Waiting, Unavailable, Stopped, Proxy, Certificate };

// What the start page shows of a refused certificate.
struct CertificateNotice {
    std::string host;
    // The error's key: "expired", "name", "authority", … (see certificate_errors.h).
    std::string error;
    std::string issuer;

    bool operator==(const CertificateNotice&) const = default;
};

struct StartPageNotice {
    StartPageReason reason = StartPageReason::Waiting;
    // The HTTP status the dashboard's home answered (Unavailable).
    std::optional<int> status;
    // How long the page waits before its first check; without, it checks at once.
    std::optional<int> wait_ms;
    std::optional<CertificateNotice> certificate = std::nullopt;
};

// The start page's address carrying the notice: app://localhost/index.html?reason=…&status=…&wait=….
[[nodiscard]] QUrl start_page_url(const StartPageNotice& notice = {});

// The start page waits for the network and comes back to the dashboard by itself; the
// engine's error page, or an empty window, would stay until the user reloads. `why` is logged.
void show_start_page(platform::App& app, std::string_view why, const StartPageNotice& notice = {});

} // namespace quillmere
