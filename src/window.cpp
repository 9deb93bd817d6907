/*
 * Creates the main window, connects its web events to the handlers of other modules, and keeps its
 * visibility, zoom and loaded state in step. create_main_window needs app.state() to exist
 * already, because it reads the configuration and sets the zoom there first. The zoom lives in
 * that shared state during a run and in the settings file between runs, and handle_page_load puts
 * it back on the window. A close request for the main window ends in hide_main, which show_main
 * reverses.
 */
#include "window.h"

#include "activation.h"
#include "bridge.h"
#include "download.h"
#include "links.h"
#include "log.h"
#include "notification_reply.h"
#include "permission.h"
#include "platform/app.h"
#include "platform/assets.h"
#include "push.h"
#include "state.h"
#include "trace.h"
#include "url.h"
#include "web_permission.h"

#include <cmath>
#include <limits>

namespace quillmere {
namespace {

// Becomes true in the settings file once the close hint has been given.
constexpr const char* kCloseHintKey = "closeHint";
constexpr const char* kZoomKey = "zoom";

// The first close explains itself and hides the window only after the message is answered; later
// ones find the flag and hide at once. If the settings cannot be opened, the message comes again.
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
        // Set before the message opens, so the hint counts as given even if the program ends while
        // it is still on screen.
        store->set(kCloseHintKey, true);
        (void)store->save();
    }
    app.show_message(platform::DialogKind::Info, "Quillmere keeps running",
        format("Quillmere keeps running in {} so you hear about customers who want a person. Click the Quillmere "
               "icon to open the window again, or choose Quit to stop it.",
            "the system tray"),
        "Got it", [&app] {
            // Looked up again instead of captured: a window that is gone by the time of the answer
            // is simply skipped.
            if (auto* window = app.window(kMainLabel))
                hide_main(*window);
        });
}

} // namespace

double clamp_zoom(double factor)
{
    // The argument order matters for NaN: std::max returns its first argument when the comparison
    // is false, so NaN comes out as kMinZoom instead of passing through.
    return std::min(kMaxZoom, std::max(kMinZoom, factor));
}

double stored_zoom_or_default(platform::App& app)
{
    const auto store = app.open_store(kSettingsFile);
    if (!store)
        return 1.0;
    const auto value = store->get(kZoomKey);
    if (!value || !value->is_number())
        return 1.0;
    const auto zoom = value->get<double>();
    // An out-of-range value from the file falls back to 1.0, whereas set_zoom would move it to the
    // nearest limit.
    return zoom >= kMinZoom && zoom <= kMaxZoom ? zoom : 1.0;
}

std::optional<std::string> create_main_window(platform::App& app, bool start_hidden)
{
    auto* state = app.state();
    // Only the state learns the zoom here; the window gets it when a page has loaded.
    state->zoom.set(stored_zoom_or_default(app));

    platform::WindowOptions options;
    options.label = std::string(kMainLabel);
    options.url = QUrl(QString::fromUtf8(platform::kStartPageUrl.data(), platform::kStartPageUrl.size()));
    options.title = app.config().product();
    options.width = 1280;
    options.height = 820;
    options.min_width = 1024;
    options.min_height = 680;
    options.visible = !start_hidden;
    options.init_scripts.push_back(bootstrap_script(state->config, app.config().version));
    if (trace::enabled())
        options.init_scripts.push_back(trace::page_script());
    // What a browser tab of the dashboard could do: copy buttons and full-screen media.
    options.clipboard_write = true;
    options.full_screen = true;

    platform::WindowHandlers handlers;
    // This policy is built once, with the window; handle_page_load builds its own from the
    // configuration at each load.
    handlers.on_navigation = [&app, policy = NavigationPolicy::from(state->config)](
                                 const QUrl& url, platform::NavigationKind kind) {
        return handle_navigation(app, policy, url, kind);
    };
    handlers.on_new_window = [&app](const QUrl& url) { open_in_browser(app, url_text(url)); };
    // One step is a tenth: from 1.0, direction 1 gives 1.1 and -1 gives 0.9. set_zoom then applies
    // the limits.
    handlers.on_zoom_step = [&app](int direction) { set_zoom(app, current_zoom(app) + 0.1 * direction); };
    // Not loaded from the start of each load until handle_page_load has judged the result.
    handlers.on_load_started = [&app] { set_dashboard_loaded(app, false); };
    handlers.on_page_load = [&app](const QUrl& url, bool ok) { handle_page_load(app, url, ok); };
    handlers.on_network_error = [&app](const QUrl& url) { handle_network_error(app, url); };
    handlers.on_download = [&app](const platform::DownloadStart& start) { return handle_download_start(app, start); };
    handlers.on_download_progress = [&app](const platform::DownloadProgress& progress) {
        handle_download_progress(app, progress);
    };
    handlers.on_download_end = [&app](const platform::DownloadEnd& end) { handle_download_end(app, end); };
    handlers.on_permission_request = [&app](const QUrl& origin, platform::WebFeature feature,
                                         std::function<void(bool)> answer) {
        handle_permission_request(app, origin, feature, std::move(answer));
    };
    return app.create_window(options, std::move(handlers));
}

void show_main(platform::App& app, const platform::ActivationTokens& tokens)
{
    trace::trace_event(trace::kShell, "window.show");
    auto* window = app.window(kMainLabel);
    if (!window)
        return;
    // hide_main switches the web view off separately from the window, so both have to be brought
    // back.
    window->set_webview_visible(true);
    window->show();
    window->unminimize();
    auto& activator = app.activator();
    // Activation comes last, when the window is shown and no longer minimized; the display kind
    // decides which token is used.
    activator.activate(*window, activation_token(tokens, activator.display()));
}

void hide_main(platform::Window& window)
{
    trace::trace_event(trace::kShell, "window.hide");
    // The window goes first, so the web view is not switched off while still on screen.
    window.hide();
    window.set_webview_visible(false);
}

void set_zoom(platform::App& app, double factor)
{
    // Limited before use, so state, window and file all receive the same value. Each of the three
    // may be missing without stopping the others, and a failed save is only logged: the zoom still
    // holds for this run.
    factor = clamp_zoom(factor);
    if (auto* state = app.state())
        state->zoom.set(factor);
    if (auto* window = app.window(kMainLabel))
        window->set_zoom(factor);
    if (auto store = app.open_store(kSettingsFile)) {
        store->set(kZoomKey, std::isfinite(factor) ? nlohmann::json(factor) : nlohmann::json(nullptr));
        if (auto error = store->save())
            log::debug(log::target::window, "zoom not saved: {}", *error);
    }
}

double current_zoom(platform::App& app)
{
    const auto* state = app.state();
    return state ? state->zoom.get() : 1.0;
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
        // Keeps the web view on only while the window is both visible and not minimized, so a
        // resize of a hidden window does not wake it.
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
    const auto zoom = current_zoom(app);
    // At 1.0 the call is skipped; the tolerance is tiny, so a zoom of 1.1 is applied again.
    if (std::abs(zoom - 1.0) > std::numeric_limits<double>::epsilon())
        if (auto* window = app.window(kMainLabel))
            window->set_zoom(zoom);
    // Both announcements are made after failed loads too; only the route below needs a good page.
    announce_permission(app);
    announce_push(app);
    // An error page on the dashboard's URL is not a dashboard that could take a route.
    if (ok)
        on_page_ready(app, url);
    const auto* state = app.state();
    // A good load is not enough: the start page also arrives with ok true, but its URL is not the
    // dashboard's, so the flag stays false.
    set_dashboard_loaded(app, ok && state && NavigationPolicy::from(state->config).is_dashboard(url));
}

void handle_network_error(platform::App& app, const QUrl& url)
{
    auto* window = app.window(kMainLabel);
    if (!window)
        return;
    // The start page waits for the network and comes back to the dashboard by itself; the
    // engine's error page would stay until the user reloads.
    log::warn(log::target::window, "{} could not be loaded: showing the start page until the dashboard answers",
        url_text(url));
    window->navigate(QUrl(QString::fromUtf8(platform::kStartPageUrl.data(), platform::kStartPageUrl.size())));
}

void apply_test_window(platform::App& app, std::string_view state)
{
    auto* window = app.window(kMainLabel);
    if (!window)
        return;
    if (state == "front") {
        show_main(app);
    } else if (state == "closed") {
        // Hides directly, without the close hint and without marking it as given.
        hide_main(*window);
    } else if (state == "minimized") {
        window->minimize();
    } else {
        log::warn(log::target::window, "--test-window: unknown state {}", state);
        // Returns before the trace, so "window.test" is recorded only for a state that was
        // applied.
        return;
    }
    trace::trace_event(trace::kShell, "window.test", {{"state", state}});
}

} // namespace quillmere
