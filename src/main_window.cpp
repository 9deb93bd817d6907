#include "main_window.h"

#include "activation_token.h"
#include "bridge.h"
#include "certificate_errors.h"
#include "client_certificates.h"
#include "download.h"
#include "home_check.h"
#include "links.h"
#include "ports/log.h"
#include "notification_reply.h"
#include "notification_permission.h"
#include "page_watch.h"
#include "ports/app.h"
#include "ports/shell_urls.h"
#include "push.h"
#include "renderer_recovery.h"
#include "app_state.h"
#include "module_state.h"
#include "trace.h"
#include "url.h"
#include "site_permissions.h"
#include "start_page.h"

#include <cmath>
#include <limits>

namespace quillmere {
namespace {

constexpr const char* kCloseHintKey = "closeHint";

void on_close_requested(platform::App& app)
{
    if (!app.window(kMainLabel))
        return;
    auto store = app.open_store(kSettingsFile);
    if (store) {
        const auto hint = store->get(kCloseHintKey);
        if (hint && hint->is_boolean() && hint->get<bool>()) {
            hide_main(*app.window(kMainLabel));
            return;
        }
        store->set(kCloseHintKey, true);
        (void)store->save();
    }
    app.show_message(platform::DialogKind::Info, "Quillmere keeps running",
        format("Quillmere keeps running in {} so you hear about customers who want a person. Click the Quillmere "
               "icon to open the window again, or choose Quit to stop it.",
            "the system tray"),
        "Got it", [&app] {
            if (auto* window = app.window(kMainLabel))
                hide_main(*window);
        });
}

// Once the start page has the window, it waits and hands over by itself.
void start_page_if_unanswered(platform::App& app)
{
    const auto* state = app.state();
    const auto* window = app.window(kMainLabel);
    if (!state || !window || state->dashboard_answered || state->start_page_shown)
        return;
    const int wait_ms = app.config().timings.first_answer_wait_ms;
    // The proxy's login is being found or asked for: its answer loads the dashboard again.
    if (state->proxy_login_waits) {
        app.run_after(wait_ms, [&app] { start_page_if_unanswered(app); });
        return;
    }
    // As does the one waiting for the user's client certificate.
    if (client_certificate_question_open(app)) {
        app.run_after(wait_ms, [&app] { start_page_if_unanswered(app); });
        return;
    }
    show_start_page(app,
        format("{} has not answered within {} s", url_text(dashboard_home(state->config.app_url)), wait_ms / 1000.0));
}

} // namespace

std::optional<std::string> create_main_window(platform::App& app, bool start_hidden)
{
    auto* state = app.state();
    restore_zoom(app);

    platform::WindowOptions options;
    options.label = std::string(kMainLabel);
    // Straight to the dashboard, as a browser would: the start page only comes in when it
    // fails or keeps the window waiting, which costs a start that works nothing.
    options.url = dashboard_home(state->config.app_url);
    // Until a dashboard has loaded, a failed load leaves the window as it was for the start
    // page to take over, rather than flash the engine's error page first.
    options.error_pages = false;
    options.title = app.config().product();
    options.width = 1280;
    options.height = 820;
    options.min_width = 1024;
    options.min_height = 680;
    options.visible = !start_hidden;
    options.init_scripts.push_back(bootstrap_script(state->config, app.config().version));
    if (trace::enabled())
        options.init_scripts.push_back(trace::page_script());
    // What a browser tab of the dashboard could do: copy buttons (in the dashboard's own frames,
    // not in those of other sites it shows) and full-screen media.
    options.clipboard_origins = NavigationPolicy::from(state->config).origins();
    options.full_screen = true;
    // The documents that may call the shell hear its events: the dashboard's and the start page.
    options.calling_origins = NavigationPolicy::from(state->config).origins();
    options.calling_origins.emplace_back(platform::kShellPageOrigin);

    platform::WindowHandlers handlers;
    handlers.on_navigation = [&app, policy = NavigationPolicy::from(state->config)](const QUrl& url,
                                 platform::NavigationKind kind) { return handle_navigation(app, policy, url, kind); };
    handlers.on_new_window = [&app](const QUrl& url) { open_in_browser(app, url_text(url)); };
    handlers.on_zoom_step = [&app](int direction) { set_zoom(app, current_zoom(app) + 0.1 * direction); };
    handlers.on_load_started = [&app] { page_watch_new_document(app); };
    handlers.on_load_committed = [&app](const QUrl& url) { handle_load_committed(app, url); };
    handlers.on_page_load = [&app](const QUrl& url, bool ok) { handle_page_load(app, url, ok); };
    handlers.on_network_error = [&app](const QUrl& url) { handle_network_error(app, url); };
    handlers.on_http_error = [&app](const QUrl& url, int status) {
        if (auto* own = state_of<MainWindowState>(app))
            own->http_error.set(status);
        // The server's refusal is its answer: the wait for a first answer is over.
        handle_load_committed(app, url);
    };
    handlers.on_certificate_error
        = [&app, policy = NavigationPolicy::from(state->config)](
              const platform::CertificateProblem& problem) { handle_certificate_error(app, policy, problem); };
    handlers.on_client_certificate
        = [&app, policy = NavigationPolicy::from(state->config)](const platform::ClientCertificateRequest& request,
              std::function<void(std::optional<std::string>)> answer) {
              handle_client_certificate(app, policy, request, std::move(answer));
          };
    handlers.on_renderer_gone = [&app](const platform::RendererExit& exit) { handle_renderer_gone(app, exit); };
    handlers.on_download = [&app](const platform::DownloadStart& start) { return handle_download_start(app, start); };
    handlers.on_download_progress
        = [&app](const platform::DownloadProgress& progress) { handle_download_progress(app, progress); };
    handlers.on_download_end = [&app](const platform::DownloadEnd& end) { handle_download_end(app, end); };
    handlers.on_permission_request
        = [&app](const QUrl& origin, platform::WebFeature feature, std::function<void(bool)> answer) {
              handle_permission_request(app, origin, feature, std::move(answer));
          };
    if (auto error = app.create_window(options, std::move(handlers)))
        return error;
    app.run_after(app.config().timings.first_answer_wait_ms, [&app] { start_page_if_unanswered(app); });
    return std::nullopt;
}

void handle_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event)
{
    if (window.label() != kMainLabel) {
        // Only the main window outlives its close button.
        if (event.kind == platform::WindowEventKind::CloseRequested)
            app.close_window(window.label());
        return;
    }
    switch (event.kind) {
    case platform::WindowEventKind::Resized:
        window.set_webview_visible(window.is_visible() && !window.is_minimized());
        break;
    case platform::WindowEventKind::FocusChanged:
        trace::trace_event(trace::kShell, "window.focus", {{"focused", event.focused}});
        break;
    case platform::WindowEventKind::CloseRequested:
        on_close_requested(app);
        break;
    }
}

void handle_page_load(platform::App& app, const QUrl& url, bool ok)
{
    // What the window's top document is, as the shell knows it whichever engine draws it: tests and
    // support read it here. No user part and no fragment: those may carry what is not the log's.
    const auto shown = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveFragment | QUrl::FullyEncoded).toStdString();
    if (ok)
        log::debug(log::target::window, "window shows {}", shown);
    else
        log::debug(log::target::window, "the window's load of {} failed", shown);
    const auto zoom = current_zoom(app);
    if (std::abs(zoom - 1.0) > std::numeric_limits<double>::epsilon())
        if (auto* window = app.window(kMainLabel))
            window->set_zoom(zoom);
    announce_permission(app);
    announce_push(app);
    auto* state = app.state();
    auto* own = state ? &module_states(*state).get<MainWindowState>() : nullptr;
    const bool on_dashboard = state && NavigationPolicy::from(state->config).is_dashboard(url);
    const auto http_status = own ? own->http_error.exchange(std::nullopt) : std::nullopt;
    const auto certificate = take_certificate_error(app);
    if (!ok && on_dashboard && state->proxy_login_waits) {
        // Refused for the proxy's login: loaded again once it is given, or the start page says why.
        log::debug(log::target::window, "{}: waiting for the proxy's login", url_text(url));
    } else if (!ok && on_dashboard && certificate) {
        // Never the engine's error page: the start page says whose certificate and why, and
        // comes back once the system trusts it.
        show_start_page(app, format("{}: the certificate was refused", url_text(url)), *certificate);
    } else if (!ok && on_dashboard && http_status) {
        // A server in trouble is waited for on the start page, never asked again at once; any
        // other refusal is the server's own page to show, as in a browser.
        if (home_answer(*http_status) == HomeAnswer::StartPage)
            show_start_page(app, format("{} answered HTTP {}", url_text(url), *http_status),
                StartPageNotice{StartPageReason::Unavailable, *http_status, app.config().timings.start_page_retry_ms});
        else
            log::warn(
                log::target::window, "{} answered HTTP {}: showing the server's page", url_text(url), *http_status);
    } else if (!ok && on_dashboard && !own->dashboard_shown) {
        // Until a dashboard has loaded there is no error page: every failed load of it, whatever
        // the cause, leaves the start page to wait.
        show_start_page(app, format("{} could not be loaded", url_text(url)));
    }
    const bool dashboard = ok && on_dashboard;
    // A dashboard has loaded: from now on a failed load shows what went wrong, as in a browser.
    if (dashboard && !own->dashboard_shown.exchange(true))
        if (auto* window = app.window(kMainLabel))
            window->set_error_pages(true);
    // An error page on the dashboard's URL is not a dashboard that could take a route. A load
    // that failed without a document of its own (a download, a refused redirect) leaves the
    // page as it was.
    if (ok)
        on_page_ready(app, url);
    if (dashboard)
        set_dashboard_loaded(app, true);
}

void handle_load_committed(platform::App& app, const QUrl& url)
{
    auto* state = app.state();
    if (!state)
        return;
    // A document has come: a renderer lives again, and what was known of the one before (its
    // router, a reply handed to it) is gone with it.
    state->page_alive = true;
    state->page_ready = false;
    set_dashboard_loaded(app, false);
    if (NavigationPolicy::from(state->config).is_dashboard(url) && !state->dashboard_answered.exchange(true))
        log::debug(log::target::window, "start-up: the dashboard answered");
}

void handle_network_error(platform::App& app, const QUrl& url)
{
    // Before the first dashboard load, the failed load itself has brought the start page.
    auto* state = app.state();
    if (!state || !module_states(*state).get<MainWindowState>().dashboard_shown || state->proxy_login_waits)
        return;
    show_start_page(app, format("{} could not be loaded", url_text(url)));
}

void apply_test_window(platform::App& app, std::string_view state)
{
    auto* window = app.window(kMainLabel);
    if (!window)
        return;
    if (state == "front") {
        show_main(app);
    } else if (state == "closed") {
        hide_main(*window);
    } else if (state == "minimized") {
        window->minimize();
    } else {
        log::warn(log::target::window, "--test-window: unknown state {}", state);
        return;
    }
    trace::trace_event(trace::kShell, "window.test", {{"state", state}});
}

} // namespace quillmere
