/*
 * Follows the downloads of a web context from start to end and reports them to the handlers of the
 * view they came from. on_started makes a record in m_downloads, on_decide gets a path for it or
 * refuses it, on_received reports progress, and on_finished reports the end and drops the record.
 * A timer, restarted as data arrives, cancels a download that has gone quiet. The signal handlers
 * find their record by the download's pointer, and one that is no longer in the map is ignored.
 */
#include "gtk/downloads_gtk.h"

#include "gtk/glib_ptr.h"
#include "ports/log.h"

#include <libsoup/soup.h>

#include <cstring>
#include <utility>

namespace quillmere::platform {

namespace {

// The name the server gave, as it gave it: WebKit's suggestion and libsoup's reading of the
// header keep only what follows the last "/" of it, and the shell's cleaning of names is to see
// the whole name.
std::string attachment_name(WebKitDownload* download, const gchar* suggested)
{
    std::string name = suggested ? suggested : "";
    auto* response = webkit_download_get_response(download);
    auto* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* value = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    const char* parameters = value ? std::strchr(value, ';') : nullptr;
    // Without parameters after the disposition type there is no name to read, and the suggestion
    // stands. With attachment; filename="a/b.pdf" the parser gets the part after the ";" and the
    // result is a/b.pdf, where the suggestion would be b.pdf.
    if (!parameters)
        return name;
    // filename* (RFC 5987) arrives decoded under "filename", in place of a plain filename.
    GHashTable* params = soup_header_parse_semi_param_list(parameters + 1);
    // Copied into name, since the table and its strings are freed below.
    if (const auto* given = static_cast<const char*>(g_hash_table_lookup(params, "filename")))
        name = given;
    soup_header_free_param_list(params);
    return name;
}

} // namespace

// One download's record. It lives on the heap because the stall timer holds its address, so the
// timer has to be removed before the record goes.
struct GtkDownloads::Tracked {
    GtkDownloads* owner = nullptr;
    GOwned<WebKitDownload> download;
    // Stays 0 until on_decide numbers the download; a refused one uses up its number too.
    std::uint32_t id = 0;
    QUrl url;
    // Empty until a destination is accepted, which also means that no progress or end is reported
    // yet.
    std::string path;
    bool failed = false;
    // Copies: the download may outlive the window that started it.
    std::function<void(const DownloadProgress&)> on_progress;
    std::function<void(const DownloadEnd&)> on_end;
    guint stall = 0;
};

GtkDownloads::GtkDownloads(WebKitWebContext* context, HandlersOf handlers_of, int stall_ms)
    : m_context(context), m_handlersOf(std::move(handlers_of)), m_stallMs(stall_ms)
{
    m_startedHandler = g_signal_connect(m_context, "download-started", G_CALLBACK(on_started), this);
}

GtkDownloads::~GtkDownloads()
{
    g_signal_handler_disconnect(m_context, m_startedHandler);
    // The downloads are not cancelled here, only let go: their signals and timers carry pointers
    // to this object and its records, and must not fire after it.
    for (auto& [download, tracked] : m_downloads) {
        g_signal_handlers_disconnect_by_data(download, this);
        if (tracked->stall)
            g_source_remove(tracked->stall);
    }
}

void GtkDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self)
{
    auto* downloads = static_cast<GtkDownloads*>(self);
    auto tracked = std::make_unique<Tracked>();
    tracked->owner = downloads;
    // The reference keeps the object alive while its address serves as the map key.
    tracked->download.reset(WEBKIT_DOWNLOAD(g_object_ref(download)));
    tracked->url = QUrl(QString::fromUtf8(webkit_uri_request_get_uri(webkit_download_get_request(download))));
    downloads->m_downloads.emplace(download, std::move(tracked));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide), self);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received), self);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), self);
}

gboolean GtkDownloads::on_decide(WebKitDownload* download, gchar* suggested, gpointer self)
{
    auto* downloads = static_cast<GtkDownloads*>(self);
    const auto it = downloads->m_downloads.find(download);
    if (it == downloads->m_downloads.end())
        return FALSE;
    auto& tracked = *it->second;
    auto* view = webkit_download_get_web_view(download);
    // A download may have no web view; handlers is then null, path stays empty, and the download
    // is refused below.
    const auto* handlers = view && downloads->m_handlersOf ? downloads->m_handlersOf(view) : nullptr;
    // A page without a download handler (the print window) downloads nothing.
    std::optional<std::string> path;
    if (handlers && handlers->on_download) {
        tracked.id = ++downloads->m_serial;
        path = handlers->on_download(DownloadStart{tracked.id, tracked.url, attachment_name(download, suggested)});
    }
    if (!path) {
        // Refused: its end is nobody's news.
        g_signal_handlers_disconnect_by_data(download, self);
        // Taken out of the map but held until the function returns, so the record's reference
        // still covers the cancel. With the handlers already disconnected, the cancel reaches
        // neither on_failed nor on_finished.
        auto refused = std::move(it->second);
        downloads->m_downloads.erase(it);
        webkit_download_cancel(download);
        return TRUE;
    }
    tracked.path = *path;
    tracked.on_progress = handlers->on_download_progress;
    tracked.on_end = handlers->on_download_end;
    const GOwnedString uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    webkit_download_set_destination(download, uri.get());
    downloads->watch_stall(tracked);
    return TRUE;
}

void GtkDownloads::watch_stall(Tracked& tracked)
{
    if (tracked.stall)
        g_source_remove(tracked.stall);
    // Limits the silence, not the whole transfer: with 30000 ms, data arriving at 10 s moves the
    // deadline from 30 s to 40 s. A limit of 0 or less sets no timer.
    tracked.stall = m_stallMs > 0 ? g_timeout_add(static_cast<guint>(m_stallMs), on_stalled, &tracked) : 0;
}

gboolean GtkDownloads::on_stalled(gpointer data)
{
    auto& tracked = *static_cast<Tracked*>(data);
    // This source ends with the return below, so its id is cleared before the cancel: on_finished
    // must not remove it a second time. The cancel may lead to the record's end, so tracked is not
    // used after it.
    tracked.stall = 0;
    log::warn(log::target::window, "download {}: no data for {} ms, given up", tracked.id, tracked.owner->m_stallMs);
    // Cancelling ends it as failed, and the engine removes what it wrote of it.
    webkit_download_cancel(tracked.download.get());
    return G_SOURCE_REMOVE;
}

void GtkDownloads::on_received(WebKitDownload* download, guint64, gpointer self)
{
    auto* downloads = static_cast<GtkDownloads*>(self);
    const auto it = downloads->m_downloads.find(download);
    if (it == downloads->m_downloads.end() || it->second->path.empty())
        return;
    auto& tracked = *it->second;
    downloads->watch_stall(tracked);
    if (!tracked.on_progress)
        return;
    auto* response = webkit_download_get_response(download);
    const auto total = response ? static_cast<std::int64_t>(webkit_uri_response_get_content_length(response)) : 0;
    // An unknown or zero content length is passed on as -1: 4096 bytes received without a length
    // give 4096 of -1.
    tracked.on_progress(DownloadProgress{tracked.id,
        static_cast<std::int64_t>(webkit_download_get_received_data_length(download)), total > 0 ? total : -1});
}

void GtkDownloads::on_failed(WebKitDownload* download, GError* error, gpointer self)
{
    auto* downloads = static_cast<GtkDownloads*>(self);
    if (const auto it = downloads->m_downloads.find(download); it != downloads->m_downloads.end()) {
        // Only noted here, because WebKit emits "finished" after "failed" as well; on_finished
        // then reports the one end, with success false.
        it->second->failed = true;
        // The engine's message may quote the URL: the code says enough.
        log::debug(log::target::window, "download {} failed (error {})", it->second->id, error ? error->code : 0);
    }
}

void GtkDownloads::on_finished(WebKitDownload* download, gpointer self)
{
    auto* downloads = static_cast<GtkDownloads*>(self);
    const auto it = downloads->m_downloads.find(download);
    if (it == downloads->m_downloads.end())
        return;
    g_signal_handlers_disconnect_by_data(download, self);
    // Reported once, and forgotten before the handler runs: it may start another.
    auto tracked = std::move(it->second);
    downloads->m_downloads.erase(it);
    // The timer points at this record, which is freed on return.
    if (tracked->stall)
        g_source_remove(tracked->stall);
    if (tracked->on_end && !tracked->path.empty())
        tracked->on_end(DownloadEnd{tracked->id, tracked->url, tracked->path, !tracked->failed});
}

} // namespace quillmere::platform
