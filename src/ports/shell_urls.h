#pragma once
// Where the shell serves its own pages (the start page) and the documents a window holds in
// memory (the printed page) inside the web view.

#include <QUrl>

#include <string_view>

namespace quillmere::platform {

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kStartPageUrl = "app://localhost/index.html";
// The shell's own pages' origin as they name it (window.location.origin).
inline constexpr std::string_view kShellPageOrigin = "app://localhost";
// A host of their own for documents served from memory: neither the bridge's admission nor
// the main window's navigation rule takes them for the start page, and they share no
// storage with it.
inline constexpr std::string_view kDocumentHost = "document";

// True for the shell's own pages (the start page).
[[nodiscard]] inline bool is_shell_page(const QUrl& url)
{
    return url.scheme().toStdString() == kAssetScheme && url.host().toStdString() == kAssetHost;
}

// True for a document a window serves from memory.
[[nodiscard]] inline bool is_window_document(const QUrl& url)
{
    return url.scheme().toStdString() == kAssetScheme && url.host().toStdString() == kDocumentHost;
}

// app://document/<name>
[[nodiscard]] inline QUrl window_document_url(const QString& name)
{
    QUrl url;
    url.setScheme(QString::fromUtf8(kAssetScheme.data(), static_cast<qsizetype>(kAssetScheme.size())));
    url.setHost(QString::fromUtf8(kDocumentHost.data(), static_cast<qsizetype>(kDocumentHost.size())));
    url.setPath(QLatin1Char('/') + name);
    return url;
}

} // namespace quillmere::platform
