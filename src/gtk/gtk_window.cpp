#include "gtk/gtk_window.h"

#include "gtk/page_hardening_gtk.h"
#include "gtk/page_print_gtk.h"
#include "gtk/screen_fit_gtk.h"
#include "ports/log.h"
#include "ports/shell_urls.h"
#include "shared/page_event.h"

#include <jsc/jsc.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <csignal>
#include <utility>

namespace quillmere::platform {
namespace {

QUrl to_url(const char* text)
{
    return text ? QUrl(QString::fromUtf8(text)) : QUrl();
}

std::string url_string(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// How a navigation's URL is known again once the view names it: the view drops a user name and
// password from the URLs it reports.
std::string navigation_key(const char* uri)
{
    return uri ? url_string(to_url(uri).adjusted(QUrl::RemoveUserInfo)) : std::string();
}

// A script run through the engine, its callback owned until the engine calls back.
struct ScriptRun {
    std::function<void(JSCValue*)> done;
};

void script_finished(GObject* view, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
    GError* failure = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &failure);
    const GOwnedError error(failure);
    const GOwned<JSCValue> owned(value);
    // A document gone before the script ran, or the window going (cancelled): no answer.
    if (!value)
        return;
    run->done(value);
}

// The causes of a failed load that are the network's: no connection, no name, no answer in time.
bool network_failure(const GError* error)
{
    if (error->domain == G_RESOLVER_ERROR)
        return true;
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_CANCELLED;
    return error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
}

// A load ended by a newer one or by the navigation policy: neither failed, as no page shows it.
bool superseded(const GError* error)
{
    return (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
        || (error->domain == WEBKIT_POLICY_ERROR
            && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        || (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED);
}

bool is_attachment(WebKitURIResponse* response)
{
    auto* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        return false;
    const GOwnedString owned(disposition);
    return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// The answer to a page's call, returned through the relay once the shell has it.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(GOwned<JSCContext>(JSC_CONTEXT(g_object_ref(context))))
    {
    }
    ~PendingReply() { webkit_script_message_reply_unref(m_reply); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(const std::string& text)
    {
        const GOwned<JSCValue> value(jsc_value_new_string(m_context.get(), text.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

private:
    WebKitScriptMessageReply* m_reply;
    GOwned<JSCContext> m_context;
};

} // namespace

GtkWebWindow::GtkWebWindow(const WindowOptions& options, WindowHandlers handlers, WebKitWebContext* context,
    WebKitSettings* settings, EventHandler on_event, CallHandler on_call, DocumentOnlyFilter* only_document)
    : m_label(options.label), m_callingOrigins(options.calling_origins), m_handlers(std::move(handlers)),
      m_onEvent(std::move(on_event)), m_onCall(std::move(on_call)), m_content(webkit_user_content_manager_new()),
      m_cancel(g_cancellable_new()), m_errorPages(options.error_pages)
{
    auto* content = m_content.get();
    auto* navigator = webkit_user_script_new(navigator_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, navigator);
    webkit_user_script_unref(navigator);
    if (m_onCall) {
        // The relay first: it is in place before the page's entry point can send anything.
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kRelayHandler, kRelayWorld);
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kRelayHandler).c_str(),
            G_CALLBACK(on_relay_message), this);
        auto* relay = webkit_user_script_new_for_world(relay_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, relay);
        webkit_user_script_unref(relay);
        auto* entry = webkit_user_script_new(page_entry_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, entry);
        webkit_user_script_unref(entry);
    }
    for (const auto& source : options.init_scripts) {
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    m_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings, nullptr));
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(m_view, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(m_view, "scroll-event", G_CALLBACK(on_scroll), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), options.title.c_str());
    size_inside_screen(GTK_WINDOW(m_window), options.width, options.height);
    if (options.min_width > 0 || options.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = options.min_width;
        hints.min_height = options.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
    gtk_widget_show_all(m_box);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "notify::is-active", G_CALLBACK(on_active_changed), this);
    g_signal_connect(m_window, "show", G_CALLBACK(on_shown), this);
    g_signal_connect(m_window, "hide", G_CALLBACK(on_shown), this);

    if (!only_document) {
        navigate(options.url);
        return;
    }
    only_document->apply(content, [this, alive = std::weak_ptr<bool>(m_alive), url = options.url] {
        if (alive.lock())
            navigate(url);
    });
}

GtkWebWindow::~GtkWebWindow()
{
    // The window is going: its renderer's end and its pending scripts are no one's concern now.
    m_closing = true;
    g_cancellable_cancel(m_cancel.get());
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_onCall)
        webkit_user_content_manager_unregister_script_message_handler_in_world(
            m_content.get(), kRelayHandler, kRelayWorld);
    gtk_widget_destroy(m_window);
}

void GtkWebWindow::show()
{
    gtk_widget_show(m_window);
}

void GtkWebWindow::hide()
{
    gtk_widget_hide(m_window);
}

void GtkWebWindow::minimize()
{
    gtk_window_iconify(GTK_WINDOW(m_window));
}

void GtkWebWindow::unminimize()
{
    if (m_minimized)
        gtk_window_deiconify(GTK_WINDOW(m_window));
}

void GtkWebWindow::set_focus()
{
    gtk_window_present(GTK_WINDOW(m_window));
}

bool GtkWebWindow::is_visible() const
{
    return gtk_widget_get_visible(m_window);
}

bool GtkWebWindow::is_minimized() const
{
    return m_minimized;
}

bool GtkWebWindow::is_focused() const
{
    return gtk_window_is_active(GTK_WINDOW(m_window));
}

WindowPlacement GtkWebWindow::placement() const
{
    auto placement = m_normal;
    if (!placement.width) {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        placement.width = width;
        placement.height = height;
    }
    placement.maximized = m_maximized;
    placement.fullscreen = m_fullscreen;
    return placement;
}

void GtkWebWindow::restore(const WindowPlacement& placement)
{
    if (placement.width && placement.height)
        gtk_window_resize(GTK_WINDOW(m_window), *placement.width, *placement.height);
    if (placement.x && placement.y)
        gtk_window_move(GTK_WINDOW(m_window), *placement.x, *placement.y);
    if (placement.maximized)
        gtk_window_maximize(GTK_WINDOW(m_window));
    if (placement.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(m_window));
    m_normal = placement;
}

void GtkWebWindow::set_webview_visible(bool)
{
    // WebKitGTK takes the page's visibility from the view being mapped: a hidden window's page
    // is hidden, a shown one's visible, with nothing to set in between.
}

void GtkWebWindow::run_script(const std::string& script, const char* world, std::function<void(JSCValue*)> done)
{
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr,
        m_cancel.get(), script_finished, new ScriptRun{std::move(done)});
}

void GtkWebWindow::eval(const std::string& script)
{
    run_script(script, nullptr, [](JSCValue*) {});
}

void GtkWebWindow::evaluate(const std::string& script, std::function<void(bool done)> answered)
{
    run_script(script, nullptr, [answered = std::move(answered)](JSCValue* value) {
        answered(jsc_value_is_boolean(value) && jsc_value_to_boolean(value));
    });
}

void GtkWebWindow::dispatch(const std::string& event, const nlohmann::json& detail)
{
    eval(page_event_script(event, detail, m_callingOrigins));
}

void GtkWebWindow::set_zoom(double factor)
{
    webkit_web_view_set_zoom_level(m_view, factor);
}

void GtkWebWindow::reload()
{
    ++m_shellLoads;
    m_shellReload = true;
    webkit_web_view_reload(m_view);
}

void GtkWebWindow::navigate(const QUrl& url)
{
    auto text = url_string(url);
    ++m_shellLoads;
    m_shellLoad = text;
    webkit_web_view_load_uri(m_view, text.c_str());
}

void GtkWebWindow::set_error_pages(bool shown)
{
    m_errorPages = shown;
}

QUrl GtkWebWindow::url() const
{
    return m_url;
}

void GtkWebWindow::print(std::function<void(std::optional<std::string> error)> done)
{
    print_with_dialog(GTK_WINDOW(m_window), m_view, std::move(done));
}

void GtkWebWindow::set_menu_bar(GtkWidget* bar)
{
    if (m_menuBar)
        gtk_container_remove(GTK_CONTAINER(m_box), m_menuBar);
    m_menuBar = bar;
    if (!bar)
        return;
    gtk_box_pack_start(GTK_BOX(m_box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
}

void GtkWebWindow::ping(std::function<void()> answered)
{
    // In the relay's world, so no script of the page can answer in the engine's place; the
    // answer comes only once the web process has run it.
    run_script("0", kRelayWorld, [answered = std::move(answered)](JSCValue*) { answered(); });
}

void GtkWebWindow::end_renderer()
{
    webkit_web_view_terminate_web_process(m_view);
}

void GtkWebWindow::emit_event(WindowEventKind kind, bool focused)
{
    if (m_onEvent)
        m_onEvent(*this, WindowEvent{kind, focused});
}

gboolean GtkWebWindow::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return window->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const auto url = to_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        // The shell never opens a window of its own for a page.
        webkit_policy_decision_ignore(decision);
        if (window->m_handlers.on_new_window)
            window->m_handlers.on_new_window(url);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        return window->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    return FALSE;
}

gboolean GtkWebWindow::decide_navigation(WebKitNavigationPolicyDecision* decision)
{
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const std::string text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto url = to_url(text.c_str());
    const auto key = navigation_key(text.c_str());
    if (!m_handlers.on_navigation) {
        webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    const auto navigation_type = webkit_navigation_action_get_navigation_type(action);
    // The shell's own loads are the top frame's: judged now, as the Qt build does.
    const bool shell_reload = m_shellReload && navigation_type == WEBKIT_NAVIGATION_TYPE_RELOAD;
    if ((m_shellLoad && *m_shellLoad == text) || shell_reload) {
        m_shellLoad.reset();
        m_shellReload = false;
        m_asked.erase(key);
        const bool allowed = m_handlers.on_navigation(url, NavigationKind::Shell);
        if (allowed)
            m_asked.emplace(key, NavigationKind::Shell);
        allowed ? webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision))
                : webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    // WebKit does not say here whether the top frame or a frame inside navigates. What no
    // frame may load, the top frame may not either: refused now. The rest is judged again
    // when its answer comes, which tells whether it is the top frame's.
    if (!m_handlers.on_navigation(url, NavigationKind::Frame)) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    m_asked[key] = webkit_navigation_action_is_redirect(action) ? NavigationKind::Redirect : NavigationKind::Other;
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

bool GtkWebWindow::judge_top_load(const char* uri)
{
    // Only the top frame's loads get here: what it loads now is judged by the window's policy as
    // the top frame's, before its answer can come. Refused, the window keeps what it shows.
    const auto text = navigation_key(uri);
    const auto it = m_asked.find(text);
    if (it == m_asked.end() || it->second == NavigationKind::Shell)
        return true;
    const auto kind = it->second;
    m_asked.erase(it);
    if (!m_handlers.on_navigation || m_handlers.on_navigation(to_url(uri), kind)) {
        m_asked.emplace(text, NavigationKind::Shell); // judged: its answer needs no second look
        return true;
    }
    // Stopping the view would stop the page's own requests too: the load goes on unseen, and its
    // answer is refused when it comes.
    m_refused = text;
    return false;
}

gboolean GtkWebWindow::decide_response(WebKitResponsePolicyDecision* decision)
{
    const bool top = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    if (top && m_handlers.on_navigation && !judge_top_answer(decision)) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    auto* response = webkit_response_policy_decision_get_response(decision);
    const auto* mime = webkit_uri_response_get_mime_type(response);
    // WebKit's own choice would drop, unseen, what it cannot show; Chromium downloads it.
    switch (answer_choice(top, is_attachment(response),
        webkit_response_policy_decision_is_mime_type_supported(decision), mime ? mime : "")) {
    case AnswerChoice::Engine:
        return FALSE;
    case AnswerChoice::Download:
        webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    case AnswerChoice::Placeholder:
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        run_script(
            placeholder_script(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision))),
            kPlaceholderWorld, [](JSCValue*) {});
        return TRUE;
    }
    return FALSE;
}

bool GtkWebWindow::judge_top_answer(WebKitResponsePolicyDecision* decision)
{
    const auto text = navigation_key(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision)));
    if (m_refused && *m_refused == text)
        return false;
    const auto it = m_asked.find(text);
    const auto kind = it == m_asked.end() ? NavigationKind::Other : it->second;
    if (it != m_asked.end())
        m_asked.erase(it);
    return kind == NavigationKind::Shell || m_handlers.on_navigation(to_url(text.c_str()), kind);
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    if (window->m_handlers.on_new_window)
        window->m_handlers.on_new_window(
            to_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))));
    return nullptr;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    const auto& handlers = window->m_handlers;
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        window->m_provisional = true;
        window->m_failed = false;
        if (std::exchange(window->m_errorPageNext, false)) {
            window->m_inErrorPage = true;
            return;
        }
        // The view names the load's URL only right after this signal: the load is judged, and
        // reported, once it does.
        window->m_startPending = true;
        window->m_refused.reset();
        return;
    case WEBKIT_LOAD_REDIRECTED:
        return; // judged once the view names the new URL
    case WEBKIT_LOAD_COMMITTED:
        window->report_start(webkit_web_view_get_uri(view));
        window->m_provisional = false;
        window->m_url = to_url(webkit_web_view_get_uri(view));
        window->m_document.committed();
        window->m_asked.clear();
        if (handlers.on_load_committed)
            handlers.on_load_committed(window->m_url);
        return;
    case WEBKIT_LOAD_FINISHED: {
        window->m_provisional = false;
        if (std::exchange(window->m_inErrorPage, false) || std::exchange(window->m_failed, false))
            return;
        const auto url = window->m_url;
        int status = 0;
        if (auto* resource = webkit_web_view_get_main_resource(view))
            if (auto* response = webkit_web_resource_get_response(resource))
                status = static_cast<int>(webkit_uri_response_get_status_code(response));
        const bool http_error = status >= 400;
        if (http_error && handlers.on_http_error)
            handlers.on_http_error(url, status);
        if (handlers.on_page_load)
            handlers.on_page_load(url, !http_error);
        return;
    }
    }
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    // The view may not have named the failed load's URL yet: the signal does.
    const bool refused = !window->report_start(uri) || (window->m_refused && *window->m_refused == navigation_key(uri));
    window->m_refused.reset();
    window->m_provisional = false;
    window->m_failed = true;
    if (refused || superseded(error))
        return TRUE;
    const auto url = to_url(uri);
    log::debug(log::target::window, "load of {} failed: {}", url_string(url), error_text(error));
    const auto& handlers = window->m_handlers;
    const auto loads = window->m_shellLoads;
    if (handlers.on_page_load)
        handlers.on_page_load(url, false);
    if (network_failure(error) && handlers.on_network_error)
        handlers.on_network_error(url);
    // The shell has put a load of its own in the failed one's place (the start page): the
    // engine's error page would be loaded after it and cancel it.
    const bool replaced = window->m_shellLoads != loads;
    // Without the engine's error page the window keeps what it showed.
    window->m_errorPageNext = window->m_errorPages && !replaced;
    return window->m_errorPageNext ? FALSE : TRUE;
}

void GtkWebWindow::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    // The page's process is gone: no document of it may call any more.
    window->m_document.committed();
    if (window->m_closing || !window->m_handlers.on_renderer_gone)
        return;
    RendererExit exit;
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        // Whatever ended it (a fault, a signal from outside): WebKit does not say, nor its status.
        exit.reason = RendererEnd::Crashed;
        break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        // WebKit itself ended it, as it ends its web processes: with SIGKILL.
        exit.reason = RendererEnd::Killed;
        exit.exit_code = SIGKILL;
        break;
    }
    window->m_handlers.on_renderer_gone(exit);
}

bool GtkWebWindow::report_start(const char* uri)
{
    if (!std::exchange(m_startPending, false))
        return judge_top_load(uri);
    if (!judge_top_load(uri))
        return false;
    if (m_handlers.on_load_started)
        m_handlers.on_load_started();
    return true;
}

void GtkWebWindow::on_uri_changed(GObject*, GParamSpec*, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    if (window->m_provisional && !window->report_start(webkit_web_view_get_uri(window->m_view)))
        return;
    // A load in progress names its request here before its answer has come; only a change of
    // the document shown (history.pushState, a fragment) is the window's URL.
    if (!window->m_provisional)
        window->m_url = to_url(webkit_web_view_get_uri(window->m_view));
}

gboolean GtkWebWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    if (!(event->state & GDK_CONTROL_MASK) || !window->m_handlers.on_zoom_step)
        return FALSE;
    int direction = 0;
    if (event->direction == GDK_SCROLL_UP)
        direction = 1;
    else if (event->direction == GDK_SCROLL_DOWN)
        direction = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0)
        direction = event->delta_y < 0 ? 1 : -1;
    if (direction != 0)
        window->m_handlers.on_zoom_step(direction);
    // The engine's own wheel zoom never runs.
    return TRUE;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    // The close button never destroys the window; the shell decides what closing means.
    static_cast<GtkWebWindow*>(self)->emit_event(WindowEventKind::CloseRequested);
    return TRUE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    window->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    window->m_maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->m_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    window->emit_event(WindowEventKind::Resized);
    return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    if (!window->m_maximized && !window->m_fullscreen && !window->m_minimized) {
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(GTK_WINDOW(window->m_window), &width, &height);
        gtk_window_get_position(GTK_WINDOW(window->m_window), &x, &y);
        window->m_normal.width = width;
        window->m_normal.height = height;
        window->m_normal.x = x;
        window->m_normal.y = y;
    }
    window->emit_event(WindowEventKind::Resized);
    return FALSE;
}

void GtkWebWindow::on_active_changed(GObject*, GParamSpec*, gpointer self)
{
    auto* window = static_cast<GtkWebWindow*>(self);
    const bool active = window->is_focused();
    if (active != std::exchange(window->m_wasActive, active))
        window->emit_event(WindowEventKind::FocusChanged, active);
}

void GtkWebWindow::on_shown(GtkWidget*, gpointer self)
{
    static_cast<GtkWebWindow*>(self)->emit_event(WindowEventKind::Resized);
}

gboolean GtkWebWindow::on_relay_message(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self)
{
    if (!jsc_value_is_string(value)) {
        const GOwned<JSCValue> nothing(jsc_value_new_null(jsc_value_get_context(value)));
        webkit_script_message_reply_return_value(reply, nothing.get());
        return TRUE;
    }
    static_cast<GtkWebWindow*>(self)->relay_message(
        take_string(jsc_value_to_string(value)), reply, jsc_value_get_context(value));
    return TRUE;
}

void GtkWebWindow::relay_message(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context)
{
    auto pending = std::make_shared<PendingReply>(reply, context);
    const auto message = parse_relay_message(text);
    if (!message) {
        pending->send(relay_reply(false, nullptr, "malformed call"));
        return;
    }
    if (message->kind == RelayMessage::Kind::Hello) {
        m_document.hello(message->token);
        pending->send("null");
        return;
    }
    const auto document = to_url(message->url.c_str());
    // Judged by the document that made the call: one gone since (or never committed), or one of an
    // origin that may not call, is refused.
    const bool calling_origin
        = std::find(m_callingOrigins.begin(), m_callingOrigins.end(), message->origin) != m_callingOrigins.end();
    if (!m_document.current(message->token) || !calling_origin) {
        log::debug(log::target::window, "{} refused: not from a calling document the {} window shows", message->command,
            m_label);
        pending->send(relay_reply(false, nullptr, "not the current document"));
        return;
    }
    m_onCall(*this, message->command, message->args, CallOrigin{m_label, true, document},
        [pending](CommandReply answer) { pending->send(relay_reply(answer.ok, answer.value, answer.error)); });
}

} // namespace quillmere::platform
