#pragma once
// Serves the shell's own pages (the start page) from the executable's resources
// under app://localhost/, and the documents windows hold in memory under app://document/.

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <map>

class QUrl;

namespace quillmere::platform {

// Registers the scheme with the engine; must run before the application object exists.
void register_asset_scheme();

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // Serves `html` at `url` (a window document) until the same URL is forgotten.
    void serve(const QUrl& url, QByteArray html);
    void forget(const QUrl& url);

private:
    // By path.
    std::map<QString, QByteArray> m_documents;
};

} // namespace quillmere::platform
