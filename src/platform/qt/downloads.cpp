#include "platform/qt/downloads.h"

#include "platform/qt/web_window.h"

#include <QFileInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace quillmere::platform {

void route_downloads(QWebEngineProfile& profile)
{
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile,
        [serial = std::uint32_t(0)](QWebEngineDownloadRequest* request) mutable {
            const auto* page = qobject_cast<const WebPage*>(request->page());
            // A page without a download handler (the print window) downloads nothing.
            if (!page || !page->handlers().on_download) {
                request->cancel();
                request->deleteLater();
                return;
            }
            const auto id = ++serial;
            const auto& handlers = page->handlers();
            const auto path = handlers.on_download(
                DownloadStart{id, request->url(), request->suggestedFileName().toStdString()});
            if (!path) {
                request->cancel();
                request->deleteLater();
                return;
            }
            const QFileInfo target(QString::fromStdString(*path));
            request->setDownloadDirectory(target.absolutePath());
            request->setDownloadFileName(target.fileName());
            // Copies: the download may outlive the window that started it.
            QObject::connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, request,
                [request, id, on_progress = handlers.on_download_progress] {
                    if (on_progress)
                        on_progress(DownloadProgress{id, request->receivedBytes(), request->totalBytes()});
                });
            QObject::connect(request, &QWebEngineDownloadRequest::isFinishedChanged, request,
                [request, id, path = *path, on_end = handlers.on_download_end] {
                    if (!request->isFinished())
                        return;
                    const bool ok = request->state() == QWebEngineDownloadRequest::DownloadCompleted;
                    if (on_end)
                        on_end(DownloadEnd{id, request->url(), path, ok});
                    request->deleteLater();
                });
            request->accept();
        });
}

} // namespace quillmere::platform
