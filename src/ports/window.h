#pragma once
// A top-level window with one web view, as the shell sees it.

#include "ports/certificates.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The label of the shell's one main window.
inline constexpr std::string_view kMainLabel = "main";

} // namespace quillmere

namespace quillmere::platform {

struct WindowOptions {
    std::string label;
    QUrl url;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool visible = true;
    // Run at the start of every top-frame document, before the page's own scripts.
    std::vector<std::string> init_scripts;
    // When set, the window serves this HTML from memory at `url` (a window document, see
    // ports/shell_urls.h) for as long as it lives: no size limit, unlike a data: URL.
    std::optional<std::string> html;
    // Frames of these origins (as a page names its own: "https://host[:port]") may write to the
    // clipboard from script on the user's click or key press, as copy buttons do; frames of any
    // other origin may not. Script never reads it: pasting stays the user's.
    std::vector<std::string> clipboard_origins;
    // The origins (as a page names its own) of the documents that hear the shell's events
    // (Window::dispatch): a top document of any other origin hears none.
    std::vector<std::string> calling_origins;
    // The page may show an element full screen; Escape leaves it.
    bool full_screen = false;
    // The engine shows its own page for a failed load. Without, the window keeps what it showed
    // (at first nothing) and its handlers decide what comes instead.
    bool error_pages = true;
};

// What a page asks for beyond plain browsing, as the engine names it.
enum class WebFeature {
    Microphone,
    Camera,
    MicrophoneAndCamera,
    Screen,
    ScreenWithAudio,
    Notifications,
    Location,
    PointerLock
};

// Frame: a frame inside the page navigates (also by a redirect), not the window's own document.
// Shell: the shell itself loads or reloads the window's own document (navigate, reload, the
// window's first URL); no page can ask for one of these.
enum class NavigationKind { Other, Redirect, Frame, Shell };

// A download the page started; `id` tells its later events apart.
struct DownloadStart {
    std::uint32_t id = 0;
    QUrl url;
    // The engine's suggested file name (from the answer's headers, the link or the URL).
    std::string suggested_name;
};

struct DownloadProgress {
    std::uint32_t id = 0;
    std::int64_t received = 0;
    // Negative or 0 while the size is unknown.
    std::int64_t total = -1;
};

struct DownloadEnd {
    std::uint32_t id = 0;
    QUrl url;
    // Where it was saved, when the engine says.
    std::optional<std::string> path;
    bool ok = false;
};

// Why a page's renderer process ended.
enum class RendererEnd { Normal, Abnormal, Crashed, Killed };

struct RendererExit {
    RendererEnd reason = RendererEnd::Abnormal;
    // Unknown where the engine does not say (WebKit keeps its web process's status to itself).
    std::optional<int> exit_code;
};

struct WindowHandlers {
    // Before a frame navigates to a new document; false cancels it.
    std::function<bool(const QUrl& url, NavigationKind kind)> on_navigation;
    // The page asked for a new window; the shell never opens one.
    std::function<void(const QUrl& url)> on_new_window;
    // Ctrl+wheel over the page: +1 to zoom in, -1 to zoom out. The shell owns the zoom
    // so that it is remembered; the engine's own wheel zoom never runs.
    std::function<void(int direction)> on_zoom_step;
    // A top-frame load of a new document has begun.
    std::function<void()> on_load_started;
    // The answer to a top-frame load has come: its document has replaced the one shown (an
    // error page counts too).
    std::function<void(const QUrl& url)> on_load_committed;
    // A top-frame load has finished; `ok` is false when it failed (an error page).
    std::function<void(const QUrl& url, bool ok)> on_page_load;
    // Right after a failed top-frame load whose cause was the network (no connection, no
    // name resolution, a timeout).
    std::function<void(const QUrl& url)> on_network_error;
    // Right before on_page_load of a top-frame load that the server answered with an HTTP
    // error status (400 and above).
    std::function<void(const QUrl& url, int status)> on_http_error;
    // The page's renderer process ended while the window lives (a crash, the out-of-memory
    // killer, end_renderer); the window then shows nothing until it loads again.
    std::function<void(const RendererExit& exit)> on_renderer_gone;
    // A download of this window's page starts: the absolute path to save it to, or nothing
    // to refuse it. Without a handler the window's downloads are refused.
    std::function<std::optional<std::string>(const DownloadStart& download)> on_download;
    std::function<void(const DownloadProgress& progress)> on_download_progress;
    std::function<void(const DownloadEnd& end)> on_download_end;
    // A frame of `origin` asks for a feature; `answer` runs exactly once, at once or after a
    // question. Without a handler every request is denied.
    std::function<void(const QUrl& origin, WebFeature feature, std::function<void(bool granted)> answer)>
        on_permission_request;
    // The engine refused a certificate, for the window's document or for something its page
    // loads. Never a click-through: the refusal stands whatever the handler does.
    std::function<void(const CertificateProblem& problem)> on_certificate_error;
    // A server asks for a client certificate; `answer` runs exactly once, with the fingerprint of
    // one offered or nothing. Without a handler none is sent.
    std::function<void(
        const ClientCertificateRequest& request, std::function<void(std::optional<std::string> fingerprint)> answer)>
        on_client_certificate;
};

enum class WindowEventKind { Resized, FocusChanged, CloseRequested };

struct WindowEvent {
    WindowEventKind kind;
    bool focused = false; // for FocusChanged
};

class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual std::string label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void set_focus() = 0;
    [[nodiscard]] virtual bool is_visible() const = 0;
    [[nodiscard]] virtual bool is_minimized() const = 0;
    [[nodiscard]] virtual bool is_focused() const = 0;

    // The page's own idea of being shown (document.visibilityState, timer throttling).
    virtual void set_webview_visible(bool visible) = 0;
    // Evaluates a script in the top frame of the current document; errors are dropped.
    virtual void eval(const std::string& script) = 0;
    // Evaluates a script whose value says whether it did its work: `answered` learns true only
    // from a script that returned true. A document that goes before the script has run drops
    // the answer: `answered` may never run.
    virtual void evaluate(const std::string& script, std::function<void(bool done)> answered) = 0;
    // Fires the window event `event` ("quillmere:push", …) with `detail` in the page, only while
    // the page's top document is one of the window's calling documents; nothing otherwise.
    virtual void dispatch(const std::string& event, const nlohmann::json& detail) = 0;
    virtual void set_zoom(double factor) = 0;
    virtual void reload() = 0;
    // Loads `url` in the top frame, through the window's navigation handler like any other.
    virtual void navigate(const QUrl& url) = 0;
    // See WindowOptions::error_pages; from the next load on.
    virtual void set_error_pages(bool shown) = 0;
    // The URL of the document the top frame shows.
    [[nodiscard]] virtual QUrl url() const = 0;
    // Opens the system print dialog for the page; `done` learns the error text of a failed print.
    virtual void print(std::function<void(std::optional<std::string> error)> done) = 0;
    // Runs a trivial script in the page: `answered` runs once the page's renderer has run it,
    // so never while its script is stuck.
    virtual void ping(std::function<void()> answered) = 0;
    // Ends the page's renderer for certain, also one stuck in a script; on_renderer_gone follows.
    virtual void end_renderer() = 0;
};

} // namespace quillmere::platform
