#include "qt/asset_scheme.h"

#include "ports/shell_urls.h"
#include "shared/shell_assets.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace quillmere::platform {

void register_asset_scheme()
{
    QWebEngineUrlScheme scheme(QByteArray::fromStdString(std::string(kAssetScheme)));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, as on WebKit: the shell's own pages are secure contexts on both builds. Their
    // requests to a plain-http dashboard still go out: mixed content is held back only on
    // https pages.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::serve(const QUrl& url, QByteArray html)
{
    m_documents[url.path()] = std::move(html);
}

void AssetSchemeHandler::forget(const QUrl& url)
{
    m_documents.erase(url.path());
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const auto url = job->requestUrl();
    if (job->requestMethod() == "GET" && is_window_document(url)) {
        const auto it = m_documents.find(url.path());
        if (it == m_documents.end()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(it->second);
        buffer->open(QIODevice::ReadOnly);
        // The page's text is the UTF-8 the bridge carried, whether or not it says so itself.
        job->reply("text/html;charset=utf-8", buffer);
        return;
    }
    const auto asset = job->requestMethod() == "GET" ? read_shell_asset(url) : std::nullopt;
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(asset->body));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset->type), buffer);
}

} // namespace quillmere::platform
