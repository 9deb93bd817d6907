#include "platform/qt/http_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quillmere::platform {
namespace {

void deliver(std::function<void(HttpResult)> done, HttpResult result)
{
    QMetaObject::invokeMethod(
        qApp, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
}

} // namespace

QtHttpClient::QtHttpClient()
{
    m_thread.setObjectName(QStringLiteral("quillmere-http"));
    m_network = new QNetworkAccessManager;
    m_network->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_network, &QObject::deleteLater);
    m_thread.start();
}

QtHttpClient::~QtHttpClient()
{
    m_thread.quit();
    m_thread.wait();
}

void QtHttpClient::send(const HttpRequest& request, std::function<void(HttpResult)> done)
{
    QMetaObject::invokeMethod(m_network, [network = m_network, request, done = std::move(done)]() mutable {
        QNetworkRequest out(QUrl(QString::fromStdString(request.url)));
        out.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(request.user_agent));
        if (!request.content_type.empty())
            out.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromStdString(request.content_type));
        out.setTransferTimeout(request.timeout_ms);
        // Redirects only to the same or a safer scheme; never from https to http.
        out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        auto* reply = network->sendCustomRequest(
            out, QByteArray::fromStdString(request.method), QByteArray::fromStdString(request.body));
        // The transfer timeout restarts with every byte; the whole exchange has its own limit.
        QTimer::singleShot(request.timeout_ms, reply, [reply] { reply->abort(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)]() mutable {
            reply->deleteLater();
            const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const bool cut_off = reply->error() == QNetworkReply::OperationCanceledError;
            if (cut_off || !status.isValid()) {
                const auto reason = cut_off
                                        ? QStringLiteral("no answer within the time limit")
                                        : reply->errorString();
                deliver(std::move(done), reason.toStdString());
                return;
            }
            deliver(std::move(done), HttpResponse{status.toInt(), reply->readAll().toStdString()});
        });
    });
}

} // namespace quillmere::platform
