#pragma once
// Which navigations stay in the main window, opening everything else outside,
// deep links of the quillmere scheme, and moving the dashboard's router to a route.

#include "config.h"
#include "ports/activation.h"
#include "ports/window.h"

#include <QUrl>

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

[[nodiscard]] bool is_allowed_navigation(const NavigationPolicy& policy, const QUrl& url);

// A document a page may show in one of its frames, from any site: http(s), blob, data,
// about and the shell's own pages. Every other scheme would hand the URL to another program.
[[nodiscard]] bool is_web_document(const QUrl& url);

// Opens http, https and mailto URLs with the desktop's default handler; logs and drops the rest.
void open_in_browser(platform::App& app, std::string_view text);

// Navigation handler of the main window: false (and the URL opened outside) when refused.
// The window's own document stays on the dashboard; its frames may show other sites.
bool handle_navigation(platform::App& app, const NavigationPolicy& policy, const QUrl& url,
    platform::NavigationKind kind = platform::NavigationKind::Other);


// The dashboard's home: appUrl with one trailing slash, where the start page hands over too.
[[nodiscard]] QUrl dashboard_home(const QUrl& app_url);

// The script that moves the dashboard to `route` now (router or full load).
[[nodiscard]] std::string direct_navigation_script(const QUrl& app_url, std::string_view route);
// The script that waits up to ~10 s for the router and then calls it.
[[nodiscard]] std::string waiting_navigation_script(std::string_view route);

// Shows the main window (with `tokens`, see show_main) and moves the dashboard to `route`;
// keeps a waiting navigation while no dashboard page has finished loading yet.
void navigate_to(platform::App& app, std::string_view route, const platform::ActivationTokens& tokens = {});

// Readiness step of every finished page load: the first dashboard load replays
// the waiting navigation.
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
