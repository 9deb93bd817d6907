#pragma once
// A window's page: the shell's navigation, new-window and page-load hooks on the engine's page.

#include "ports/window.h"

#include <QWebEnginePage>
#include <QWebEngineScript>

#include <map>

namespace quillmere::platform {

class WebPage final : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile* profile, WindowHandlers handlers, QObject* parent);

    [[nodiscard]] const WindowHandlers& handlers() const { return m_handlers; }
    // `url` is what the window's own document is being loaded from (not something its page loads).
    [[nodiscard]] bool loading_document(const QUrl& url) const { return isLoading() && url == m_topRequest; }
    // Whether a request for the window's document from `url` has yet to meet a proxy's 407: each
    // accepted navigation of the top frame is one request, which the engine asks about again
    // without navigating again. Taken by that request's first ask.
    [[nodiscard]] bool take_document_request(const QUrl& url);
    // The window is going: its renderer's end is no loss.
    void closing() { m_closing = true; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(
        JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source) override;

private:
    void committed();
    bool top_navigation(const QUrl& url, NavigationType type);

    WindowHandlers m_handlers;
    // The URL the window's own document is being loaded from (redirects included).
    QUrl m_topRequest;
    // The top frame's requests under way that have not met a proxy's 407, by URL: two
    // navigations to one URL (the shell's and the page's own) may race.
    std::map<QUrl, int> m_documentRequests;
    // The current top-frame load's answer has come (the engine reports no progress before).
    bool m_committed = false;
    bool m_closing = false;
};

// A script the engine runs in the top frame of every document, before the page's own.
[[nodiscard]] QWebEngineScript top_frame_script(const QString& name, const QString& source);

} // namespace quillmere::platform
