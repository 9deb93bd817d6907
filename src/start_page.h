#pragma once
// The shell's start page in the main window: what it says while the dashboard cannot be shown,
// and how long it waits before it checks again.

#include "ports/page_call.h"
#include "ports/timings.h"

#include <nlohmann/json.hpp>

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

// What the start page is told, the one source of its notice: { reason, status, wait,
// certificate, timings } with null for what does not apply. The wait is within [0, the longest
// a Retry-After may hold it back], the status an HTTP status, the certificate given only with
// its reason; timings are the page's own pauses ({retryMs, retryMaxMs, checkMs, maxWaitMs}),
// so that it waits what the shell waits.
[[nodiscard]] nlohmann::ordered_json start_page_state(const StartPageNotice& notice, const platform::Timings& timings);

// The start page's address naming the notice (app://localhost/index.html?reason=…&status=…&wait=…),
// for whoever reads the window's address. The page itself never reads it: any page can write
// such an address, so it asks the shell (kStartPageNoticeCommand).
[[nodiscard]] QUrl start_page_url(const StartPageNotice& notice = {}, const platform::Timings& timings = {});

// The start page's own question for its notice, answered with start_page_state.
inline constexpr std::string_view kStartPageNoticeCommand = "start_page_notice";
void answer_start_page_notice(platform::App& app, const Responder& respond);

// The start page waits for the network and comes back to the dashboard by itself; the
// engine's error page, or an empty window, would stay until the user reloads. `why` is logged.
void show_start_page(platform::App& app, std::string_view why, const StartPageNotice& notice = {});

} // namespace quillmere
