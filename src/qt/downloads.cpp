#include "qt/downloads.h"

#include "qt/web_window.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <map>
#include <memory>

namespace quillmere::platform {
namespace {

// An interrupted download may be picked up again by the engine itself (it restarts a body
// that stopped short a few times, about 200 ms apart); only one that stays interrupted
// this long has failed.
constexpr int kRestartGraceMs = 1500;

// One download as the shell sees it, across the engine's restarts of it (each a new request
// object with the same engine id).
struct Tracked {
    std::uint32_t id = 0;
    QUrl url;
    std::string path;
    std::function<void(const DownloadProgress&)> on_progress;
    std::function<void(const DownloadEnd&)> on_end;
    QPointer<QWebEngineDownloadRequest> current;
    std::unique_ptr<QTimer> grace;
};

class DownloadRouter final : public QObject {
public:
    explicit DownloadRouter(QWebEngineProfile& profile) : QObject(&profile)
    {
        connect(&profile, &QWebEngineProfile::downloadRequested, this, &DownloadRouter::requested);
    }

private:
    void requested(QWebEngineDownloadRequest* request)
    {
        const auto engine_id = request->id();
        auto it = m_downloads.find(engine_id);
        if (it == m_downloads.end()) {
            const auto* page = qobject_cast<const WebPage*>(request->page());
            // A page without a download handler (the print window) downloads nothing.
            if (!page || !page->handlers().on_download) {
                refuse(request);
                return;
            }
            const auto& handlers = page->handlers();
            const auto id = ++m_serial;
            const auto path
                = handlers.on_download(DownloadStart{id, request->url(), request->suggestedFileName().toStdString()});
            if (!path) {
                refuse(request);
                return;
            }
            // Copies: the download may outlive the window that started it.
            auto tracked = std::make_unique<Tracked>();
            tracked->id = id;
            tracked->url = request->url();
            tracked->path = *path;
            tracked->on_progress = handlers.on_download_progress;
            tracked->on_end = handlers.on_download_end;
            it = m_downloads.emplace(engine_id, std::move(tracked)).first;
        }
        follow(engine_id, *it->second, request);
    }

    static void refuse(QWebEngineDownloadRequest* request)
    {
        request->cancel();
        request->deleteLater();
    }

    void follow(quint32 engine_id, Tracked& tracked, QWebEngineDownloadRequest* request)
    {
        if (tracked.grace)
            tracked.grace->stop();
        if (tracked.current && tracked.current != request) {
            // The engine started it over: the older object says nothing more.
            tracked.current->disconnect(this);
            tracked.current->deleteLater();
        }
        tracked.current = request;
        const QFileInfo target(QString::fromStdString(tracked.path));
        request->setDownloadDirectory(target.absolutePath());
        request->setDownloadFileName(target.fileName());
        connect(request, &QWebEngineDownloadRequest::receivedBytesChanged, this, [this, engine_id, request] {
            const auto it = m_downloads.find(engine_id);
            if (it != m_downloads.end() && it->second->current == request && it->second->on_progress)
                it->second->on_progress(
                    DownloadProgress{it->second->id, request->receivedBytes(), request->totalBytes()});
        });
        connect(request, &QWebEngineDownloadRequest::stateChanged, this,
            [this, engine_id, request](
                QWebEngineDownloadRequest::DownloadState state) { settle(engine_id, request, state); });
        request->accept();
    }

    void settle(quint32 engine_id, QWebEngineDownloadRequest* request, QWebEngineDownloadRequest::DownloadState state)
    {
        const auto it = m_downloads.find(engine_id);
        if (it == m_downloads.end() || it->second->current != request)
            return;
        auto& tracked = *it->second;
        switch (state) {
        case QWebEngineDownloadRequest::DownloadCompleted:
            return end(engine_id, true);
        case QWebEngineDownloadRequest::DownloadCancelled:
            return end(engine_id, false);
        case QWebEngineDownloadRequest::DownloadInterrupted:
            if (!tracked.grace) {
                tracked.grace = std::make_unique<QTimer>();
                tracked.grace->setSingleShot(true);
                tracked.grace->setInterval(kRestartGraceMs);
                connect(tracked.grace.get(), &QTimer::timeout, this, [this, engine_id] {
                    const auto it = m_downloads.find(engine_id);
                    if (it == m_downloads.end())
                        return;
                    auto& stale = *it->second;
                    if (stale.current && stale.current->state() != QWebEngineDownloadRequest::DownloadInterrupted)
                        return;
                    // Cancelling also removes what the engine wrote of it.
                    if (stale.current) {
                        stale.current->disconnect(this);
                        stale.current->cancel();
                    }
                    end(engine_id, false);
                });
            }
            tracked.grace->start();
            return;
        case QWebEngineDownloadRequest::DownloadRequested:
        case QWebEngineDownloadRequest::DownloadInProgress:
            return;
        }
    }

    // Reports the end once and forgets the download.
    void end(quint32 engine_id, bool ok)
    {
        const auto it = m_downloads.find(engine_id);
        if (it == m_downloads.end())
            return;
        auto tracked = std::move(it->second);
        m_downloads.erase(it);
        if (tracked->current) {
            tracked->current->disconnect(this);
            tracked->current->deleteLater();
        }
        // This may run inside the timer's own signal.
        if (tracked->grace)
            tracked->grace.release()->deleteLater();
        if (tracked->on_end)
            tracked->on_end(DownloadEnd{tracked->id, tracked->url, tracked->path, ok});
    }

    std::map<quint32, std::unique_ptr<Tracked>> m_downloads;
    std::uint32_t m_serial = 0;
};

} // namespace

void route_downloads(QWebEngineProfile& profile)
{
    new DownloadRouter(profile);
}

} // namespace quillmere::platform
