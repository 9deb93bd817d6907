#pragma once
// Which navigations stay in the main window, opening everything else outside,
// deep links of the quillmere scheme, and moving the dashboard's router to a route.

#include "config.h"
#include "guarded.h"
#include "ports/activation.h"
#include "ports/window.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
}

// The dashboard's origins, copied from the configuration when the window is made.
struct NavigationPolicy {
    QUrl app_url;
    std::vector<QUrl> extra_origins;

    [[nodiscard]] static NavigationPolicy from(const Flavour& flavour);
    // http(s) URL on the origin of appUrl or of an extra origin.
    [[nodiscard]] bool is_dashboard(const QUrl& url) const;
    // The origins is_dashboard accepts, each once, as a page names its own (origin_text).
    [[nodiscard]] std::vector<std::string> origins() const;
};

// Whether the window's own document may become `url`: a document of a dashboard origin (over
// http(s), or a blob: one the dashboard made), or the start page when the shell itself loads it.
// Anything else on top would be another site's page in the shell's window, with its bootstrap
// object and the routes meant for the dashboard.
[[nodiscard]] bool is_allowed_navigation(
    const NavigationPolicy& policy, const QUrl& url, platform::NavigationKind kind = platform::NavigationKind::Other);

// A document a page may show in one of its frames, from any site: http(s), blob, data,
// about and the shell's own pages. Every other scheme would hand the URL to another program.
[[nodiscard]] bool is_web_document(const QUrl& url);

// Opens http, https and mailto URLs with the desktop's default handler; logs and drops the rest.
void open_in_browser(platform::App& app, std::string_view text);

// Navigation handler of the main window: false when refused, the URL then opened outside
// unless it is a document for the web view (blob, data, about, the shell's own pages).
// The window's own document stays on the dashboard; its frames may show other sites.
bool handle_navigation(platform::App& app, const NavigationPolicy& policy, const QUrl& url,
    platform::NavigationKind kind = platform::NavigationKind::Other);

// The dashboard's home: appUrl with one trailing slash, where the start page hands over too.
[[nodiscard]] QUrl dashboard_home(const QUrl& app_url);

// The script that moves the dashboard to `route` now (router or full load).
[[nodiscard]] std::string direct_navigation_script(const QUrl& app_url, std::string_view route);
// The script that waits up to ~10 s for the router and then calls it.
[[nodiscard]] std::string waiting_navigation_script(std::string_view route);

// `script` made to run only in a document of one of the dashboard's origins (a blob: document it
// made included): whatever else is on top when the script arrives gets nothing. Its value is
// the script's own there, undefined elsewhere.
[[nodiscard]] std::string dashboard_only_script(const NavigationPolicy& policy, std::string_view script);
// Fires the page event `event` in the main window (see platform::Window::dispatch); nothing
// without the window.
void dispatch_to_dashboard(platform::App& app, const std::string& event, const nlohmann::json& detail);
// Likewise with the script's answer (see platform::Window::evaluate): false from any other document.
void evaluate_in_dashboard(platform::App& app, std::string_view script, std::function<void(bool done)> answered);

struct LinkState {
    // At most one navigation waiting for the first dashboard load.
    Guarded<std::optional<std::string>> pending_script;
};

// Shows the main window (with `tokens`, see show_main) and moves the dashboard to `route`;
// keeps a waiting navigation while no dashboard page has finished loading yet.
void navigate_to(platform::App& app, std::string_view route, const platform::ActivationTokens& tokens = {});

// Readiness step of every finished page load: a finished dashboard load marks the page ready
// (until its document is replaced) and replays the waiting navigation.
void on_page_ready(platform::App& app, const QUrl& loaded);

// The route a deep link asks for: "open" (show the window only) or a route;
// nullopt when the link is ignored.
struct DeepLinkAction {
    bool open_only = false;
    std::string route;
};
[[nodiscard]] std::optional<DeepLinkAction> deep_link_route(std::string_view link);

void handle_deep_link(platform::App& app, std::string_view link);

// True when the argument is an absolute URL whose scheme starts with "quillmere".
[[nodiscard]] bool is_deep_link_argument(std::string_view argument);

} // namespace quillmere
