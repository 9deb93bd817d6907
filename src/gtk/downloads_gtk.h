#pragma once
// Hands every download a page starts to the handlers of the window whose page started it: they
// choose where it goes (or refuse it) and hear of its progress and its end.

#include <webkit2/webkit2.h>

#include "ports/window.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace quillmere::platform {

class GtkDownloads final {
public:
    // The handlers of the window showing `view`; nullptr when there is none (its downloads are
    // refused).
    using HandlersOf = std::function<const WindowHandlers*(WebKitWebView* view)>;

    // Follows the downloads of `context`; one that goes `stall_ms` without a byte is given up.
    GtkDownloads(WebKitWebContext* context, HandlersOf handlers_of, int stall_ms);
    ~GtkDownloads();
    GtkDownloads(const GtkDownloads&) = delete;
    GtkDownloads& operator=(const GtkDownloads&) = delete;

private:
    struct Tracked;

    static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
    static gboolean on_decide(WebKitDownload* download, gchar* suggested, gpointer self);
    static void on_received(WebKitDownload* download, guint64 length, gpointer self);
    static void on_failed(WebKitDownload* download, GError* error, gpointer self);
    static void on_finished(WebKitDownload* download, gpointer self);
    static gboolean on_stalled(gpointer tracked);

    void watch_stall(Tracked& tracked);

    WebKitWebContext* m_context;
    gulong m_startedHandler = 0;
    HandlersOf m_handlersOf;
    int m_stallMs;
    std::uint32_t m_serial = 0;
    std::map<WebKitDownload*, std::unique_ptr<Tracked>> m_downloads;
};

} // namespace quillmere::platform
