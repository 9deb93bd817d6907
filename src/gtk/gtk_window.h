#pragma once
// A top-level window holding one web view, over GTK 3 and WebKitGTK: what the shell asks of a
// window, and the command channel for windows whose pages may call the shell.

#include "gtk/document_filter_gtk.h"
#include "gtk/glib_ptr.h"
#include "gtk/page_relay_gtk.h"
#include "ports/context_menu.h"
#include "ports/page_call.h"
#include "ports/window.h"
#include "shared/window_placement.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

class GtkWebWindow final : public Window {
public:
    using EventHandler = std::function<void(Window&, const WindowEvent&)>;
    using CallHandler
        = std::function<void(Window&, const std::string&, const nlohmann::json&, const CallOrigin&, const Responder&)>;

    // `on_call` set: the window's top documents get the command channel (see page_relay_gtk.h).
    // `only_document` set (for a document from memory): the window loads its document once that
    // filter is on it, and its top frame never loads another.
    GtkWebWindow(const WindowOptions& options, WindowHandlers handlers, WebKitWebContext* context,
        WebKitSettings* settings, EventHandler on_event, CallHandler on_call,
        DocumentOnlyFilter* only_document = nullptr);
    ~GtkWebWindow() override;
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    [[nodiscard]] std::string label() const override { return m_label; }
    void show() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void set_focus() override;
    [[nodiscard]] bool is_visible() const override;
    [[nodiscard]] bool is_minimized() const override;
    [[nodiscard]] bool is_focused() const override;
    void set_webview_visible(bool visible) override;
    void eval(const std::string& script) override;
    void evaluate(const std::string& script, std::function<void(bool done)> answered) override;
    void dispatch(const std::string& event, const nlohmann::json& detail) override;
    void set_zoom(double factor) override;
    void reload() override;
    void navigate(const QUrl& url) override;
    void set_error_pages(bool shown) override;
    [[nodiscard]] QUrl url() const override;
    void print(std::function<void(std::optional<std::string> error)> done) override;
    void ping(std::function<void()> answered) override;
    void end_renderer() override;

    [[nodiscard]] GtkWindow* gtk_window() const { return GTK_WINDOW(m_window); }
    [[nodiscard]] const WindowHandlers& handlers() const { return m_handlers; }
    // Puts `bar` above the page, replacing an earlier one.
    void set_menu_bar(GtkWidget* bar);
    // Where the window is now, and where it goes back to.
    [[nodiscard]] WindowPlacement placement() const;
    void restore(const WindowPlacement& placement);
    [[nodiscard]] WebKitWebView* web_view() const { return m_view; }

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static void on_uri_changed(GObject*, GParamSpec*, gpointer);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static void on_active_changed(GObject*, GParamSpec*, gpointer);
    static void on_shown(GtkWidget*, gpointer);
    static gboolean on_relay_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

    gboolean decide_navigation(WebKitNavigationPolicyDecision* decision);
    gboolean decide_response(WebKitResponsePolicyDecision* decision);
    // Whether the window's policy lets the top frame show this answer.
    bool judge_top_answer(WebKitResponsePolicyDecision* decision);
    // The top frame loads `uri` (its load began or was redirected): judged as the top frame's
    // unless it was already; false when it is refused.
    bool judge_top_load(const char* uri);
    // The top frame's load has begun, or moved on: judged, and its start reported to the handlers
    // once; false when it is refused.
    bool report_start(const char* uri);
    void relay_message(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
    void emit_event(WindowEventKind kind, bool focused = false);
    void run_script(const std::string& script, const char* world, std::function<void(JSCValue*)> done);

    std::string m_label;
    // Documents of these origins may call the shell and hear its events.
    std::vector<std::string> m_callingOrigins;
    WindowHandlers m_handlers;
    EventHandler m_onEvent;
    CallHandler m_onCall;
    GtkWidget* m_window = nullptr;
    // The page below the menu bar, if any.
    GtkWidget* m_box = nullptr;
    GtkWidget* m_menuBar = nullptr;
    WebKitWebView* m_view = nullptr;
    GOwned<WebKitUserContentManager> m_content;
    GOwned<GCancellable> m_cancel;
    DocumentToken m_document;
    // What the shell itself asked the top frame to load (navigate, reload, the first URL).
    std::optional<std::string> m_shellLoad;
    bool m_shellReload = false;
    // How many loads the shell has asked for: one asked while a failed load is reported replaces it.
    unsigned m_shellLoads = 0;
    // How each navigation of a frame not yet known (top or not) was asked for, by its URL: the top
    // frame's load starting (or its answer) tells whether it is the top frame's, which alone the
    // navigation policy judges; Shell once judged as the top frame's.
    std::map<std::string, NavigationKind> m_asked;
    QUrl m_url;
    bool m_provisional = false;
    bool m_startPending = false;
    // The URL of the top frame's load under way that the policy refused.
    std::optional<std::string> m_refused;
    bool m_failed = false;
    bool m_errorPages = true;
    // The engine's own error page is loading after a failed load.
    bool m_errorPageNext = false;
    bool m_inErrorPage = false;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_fullscreen = false;
    // The size and position of the window while neither maximised nor full screen.
    WindowPlacement m_normal;
    bool m_wasActive = false;
    bool m_closing = false;
    // Gone with the window: what waits for it (its content filter) then no longer calls back.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillmere::platform
