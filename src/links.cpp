#include "links.h"

#include "ports/log.h"
#include "notification.h"
#include "ports/app.h"
#include "ports/shell_urls.h"
#include "app_state.h"
#include "module_state.h"
#include "text.h"
#include "url.h"
#include "window_focus.h"

#include <algorithm>
#include <cctype>

namespace quillmere {
namespace {

bool is_route_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_'
        || c == '~';
}

// Empty text passes, which lets deep_link_route accept a link without a path.
bool all_route_chars(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_route_char);
}

// The host exactly as written: URL parsers lower-case it, but "open" is matched
// case-sensitively before anything else.
std::string raw_host(std::string_view link)
{
    const auto colon = link.find(':');
    if (colon == std::string_view::npos || link.substr(colon + 1, 2) != "//")
        return {};
    auto authority = link.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // A bracketed IPv6 host contains colons itself, so it is not cut at the first one.
    if (!authority.empty() && authority.front() != '[')
        authority = authority.substr(0, authority.find(':'));
    return std::string(authority);
}

// An empty URL counts as the start page, so navigate_to also waits when the window has no document
// yet.
bool is_start_page(const QUrl& shown)
{
    return shown.isEmpty() || platform::is_shell_page(shown);
}

// The document's URL for a log line: no user name or password, no query or fragment (the
// shell's own pages carry their notice there), and of a data: URL only its scheme (the rest
// is the document itself).
std::string document_text(const QUrl& url)
{
    if (url.scheme().compare(u"data", Qt::CaseInsensitive) == 0)
        return "data:";
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded)
        .toStdString();
}

} // namespace

NavigationPolicy NavigationPolicy::from(const Flavour& flavour)
{
    return {flavour.app_url, flavour.extra_origins};
}

bool NavigationPolicy::is_dashboard(const QUrl& url) const
{
    const auto scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https")
        return false;
    return same_origin(url, app_url) || std::any_of(extra_origins.begin(), extra_origins.end(), [&](const QUrl& extra) {
        return same_origin(url, extra);
    });
}

// Each candidate goes through is_dashboard first, so a configured URL that is not http(s) is left
// out. app_url comes first, and an extra origin with the same text as an earlier one is not
// repeated.
std::vector<std::string> NavigationPolicy::origins() const
{
    std::vector<std::string> out;
    const auto add = [&](const QUrl& url) {
        if (!is_dashboard(url))
            return;
        auto text = origin_text(url);
        if (std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(std::move(text));
    };
    add(app_url);
    for (const auto& extra : extra_origins)
        add(extra);
    return out;
}

bool is_web_document(const QUrl& url)
{
    const auto scheme = url.scheme().toLower().toStdString();
    return scheme == "blob" || scheme == "data" || scheme == "about" || scheme == platform::kAssetScheme
        || scheme == "http" || scheme == "https";
}

bool is_allowed_navigation(const NavigationPolicy& policy, const QUrl& url, platform::NavigationKind kind)
{
    const auto scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return policy.is_dashboard(url);
    // A blob: URL names the origin that made it ("blob:https://host/uuid"); an opaque one ("blob:null/…")
    // parses to nothing.
    if (scheme == u"blob") {
        const auto inner = parse_absolute_url(url.path(QUrl::FullyEncoded).toStdString());
        return inner && policy.is_dashboard(*inner);
    }
    // Of the shell's own pages only the start page (a print window's document is not for this
    // one), and only when the shell shows it: any page could write its address.
    if (scheme.toStdString() == platform::kAssetScheme)
        return kind == platform::NavigationKind::Shell && platform::is_shell_page(url);
    // data: and about: documents take the origin of whoever asked for them, a foreign frame too.
    return false;
}

void open_in_browser(platform::App& app, std::string_view text)
{
    const auto url = parse_absolute_url(text);
    if (!url) {
        log::warn(log::target::links, "open_external: not a URL: {}", text);
        return;
    }
    const auto scheme = url->scheme().toStdString();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        log::warn(log::target::links, "open_external: refused scheme {}", scheme);
        return;
    }
    // The parsed URL is written out again for the desktop, so what is opened is what the scheme
    // check saw, not the raw text.
    if (auto error = app.open_url(url_text(*url)))
        log::warn(log::target::links, "open_external failed for {}: {}", text, *error);
}

bool handle_navigation(
    platform::App& app, const NavigationPolicy& policy, const QUrl& url, platform::NavigationKind kind)
{
    const bool frame = kind == platform::NavigationKind::Frame;
    if (frame ? is_web_document(url) : is_allowed_navigation(policy, url, kind))
        return true;
    const auto scheme = url.scheme().toLower();
    if (!frame && is_web_document(url) && scheme != u"http" && scheme != u"https") {
        log::warn(log::target::window, "navigation of the window to {} refused", document_text(url));
        return false;
    }
    const auto text = url_text(url);
    log::info(log::target::window, "navigation to {} → system browser", text);
    open_in_browser(app, text);
    return false;
}

QUrl dashboard_home(const QUrl& app_url)
{
    return QUrl(QString::fromStdString(strip_trailing_slashes(url_text(app_url)) + "/"));
}

// The script prefers the page's router and falls back to a full load only where
// __QUILLMERE_DESKTOP is set; on other pages it does nothing. json_string makes the route a quoted
// literal, so quotes in it cannot end the string. The base loses its trailing slash because a
// route such as "/inbox/5" brings its own.
std::string direct_navigation_script(const QUrl& app_url, std::string_view route)
{
    const auto call = format("b.navigate({})", json_string(route));
    return format("(function(){ var b = window.__quillmere; if (b && typeof b.navigate === 'function') { {}; } "
                  "else if (window.__QUILLMERE_DESKTOP) window.location.assign({} + {}); })();",
        call, json_string(strip_trailing_slashes(url_text(app_url))), json_string(route));
}

// Checks for the router up to 100 times with 100 ms between checks, so the last check comes after
// about 9.9 s. After that the route is dropped without a message.
std::string waiting_navigation_script(std::string_view route)
{
    const auto call = format("b.navigate({})", json_string(route));
    return format("(function(){ var n = 0; (function wait(){ var b = window.__quillmere; if (b && typeof "
                  "b.navigate === 'function') { {}; } else if (++n < 100) setTimeout(wait, 100); })(); })();",
        call);
}

std::string dashboard_only_script(const NavigationPolicy& policy, std::string_view script)
{
    // Compared one by one: a page could have replaced Array.prototype.indexOf, never location.
    std::string test;
    for (const auto& origin : policy.origins())
        test += (test.empty() ? "" : " || ") + format("o === {}", json_string(origin));
    if (test.empty())
        test = "false";
    return format("if ((function(o){ return {}; })(window.location.origin)) { {} }", test, script);
}

void dispatch_to_dashboard(platform::App& app, const std::string& event, const nlohmann::json& detail)
{
    if (auto* window = app.window(kMainLabel))
        window->dispatch(event, detail);
}

void evaluate_in_dashboard(platform::App& app, std::string_view script, std::function<void(bool done)> answered)
{
    const auto* state = app.state();
    if (auto* window = app.window(kMainLabel); window && state)
        window->evaluate(dashboard_only_script(NavigationPolicy::from(state->config), script), std::move(answered));
}

void navigate_to(platform::App& app, std::string_view route, const platform::ActivationTokens& tokens)
{
    if (!is_route(route)) {
        log::warn(log::target::links, "navigate: refused {}", route);
        return;
    }
    auto* state = app.state();
    if (!state)
        return;
    show_main(app, tokens);
    const auto policy = NavigationPolicy::from(state->config);
    const auto direct = dashboard_only_script(policy, direct_navigation_script(state->config.app_url, route));
    // Both this check and the readiness step run on the UI thread, so they cannot interleave.
    // A page whose renderer ended takes nothing until its next document has loaded.
    const bool alive = state->page_alive.load();
    const bool ready = state->page_ready.load() && alive;
    if (!ready)
        module_states(*state).get<LinkState>().pending_script.set(
            dashboard_only_script(policy, waiting_navigation_script(route)));
    auto* window = app.window("main");
    if (!window)
        return;
    // Until a dashboard document has come there is no page to take the route: the waiting
    // navigation follows its load. Loading the dashboard's URL from the start page earlier
    // would leave an error page, which never retries, whenever the network is still down.
    if (!ready && (is_start_page(window->url()) || !state->dashboard_answered || !alive))
        return;
    window->eval(direct);
}

void on_page_ready(platform::App& app, const QUrl& loaded)
{
    auto* state = app.state();
    if (!state || !NavigationPolicy::from(state->config).is_dashboard(loaded))
        return;
    state->page_ready = true;
    const auto script = module_states(*state).get<LinkState>().pending_script.exchange(std::nullopt);
    if (!script)
        return;
    if (auto* window = app.window("main"))
        window->eval(*script);
}

std::optional<DeepLinkAction> deep_link_route(std::string_view link)
{
    const auto url = parse_absolute_url(link);
    if (!url)
        return std::nullopt;
    // The parsed host decides; the parser lower-cases it, so the written form (of the
    // same trimmed text the parser read) tells "open" from "OPEN".
    auto host = url->host(QUrl::FullyEncoded).toStdString();
    if (host == "open"
        && raw_host(QString::fromUtf8(link.data(), static_cast<qsizetype>(link.size())).trimmed().toStdString())
            == "open")
        return DeepLinkAction{true, {}};
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });

    const auto path = strip_trailing_slashes(url->path(QUrl::FullyEncoded).toStdString());
    if (!all_route_chars(path))
        return std::nullopt;

    std::string route;
    if (host.empty() || host == "home") {
        route = "/";
    } else if (host == "inbox" || host == "start" || host == "chatbot" || host == "support" || host == "customers"
        || host == "messenger" || host == "questions") {
        route = "/" + host + path;
    } else if (host == "settings") {
        const auto section = path.empty() ? std::string() : path.substr(1);
        route = section.empty() ? "/?settings=profile" : format("/?settings={}", section);
    } else {
        return std::nullopt;
    }

    if (url->hasQuery() && route.find('?') == std::string::npos) {
        const auto query = url->query(QUrl::FullyEncoded).toStdString();
        if (all_route_chars(query) || query.find('=') != std::string::npos)
            route += "?" + query;
    }
    return DeepLinkAction{false, route};
}

void handle_deep_link(platform::App& app, std::string_view link)
{
    const auto action = deep_link_route(link);
    if (!action) {
        log::warn(log::target::links, "deep link ignored: {}", link);
        return;
    }
    // An open-only link shows the window and leaves the page and the notifications as they are.
    if (action->open_only) {
        show_main(app);
        return;
    }
    log::info(log::target::links, "deep link {} → {}", link, action->route);
    navigate_to(app, action->route);
    // The agent opens the conversation: its notifications have been read.
    withdraw_notifications(app, action->route);
}

// This is a prefix test, so a longer scheme such as "quillmere-dev" is accepted as well.
bool is_deep_link_argument(std::string_view argument)
{
    const auto url = parse_absolute_url(argument);
    return url && starts_with(url->scheme().toStdString(), "quillmere");
}

} // namespace quillmere
