#include "qt/web_page.h"

#include "ports/log.h"
#include "qt/page_certificates.h"

#include <QCoreApplication>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

#include <utility>

namespace quillmere::platform {
namespace {

constexpr std::string_view kJsTarget = "js";

} // namespace

QWebEngineScript top_frame_script(const QString& name, const QString& source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

WebPage::WebPage(QWebEngineProfile* profile, WindowHandlers handlers, QObject* parent)
    : QWebEnginePage(profile, parent), m_handlers(std::move(handlers))
{
    // Schemes the engine does not serve itself (mailto:, skype:, smb: …) reach
    // acceptNavigationRequest like any other navigation, so the navigation policy decides
    // and logs them. The engine would hand an accepted one to the desktop; none is accepted.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        // Not adopting the request refuses the window.
        if (m_handlers.on_new_window)
            m_handlers.on_new_window(request.requestedUrl());
    });
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        const auto status = info.status();
        if (status != QWebEngineLoadingInfo::LoadStartedStatus && !isLoading())
            m_documentRequests.clear();
        if (status == QWebEngineLoadingInfo::LoadStartedStatus) {
            m_committed = false;
            if (m_handlers.on_load_started)
                m_handlers.on_load_started();
        }
        // A load quick enough to end without progress in between has had its answer too.
        if (status == QWebEngineLoadingInfo::LoadSucceededStatus)
            committed();
        if (status == QWebEngineLoadingInfo::LoadFailedStatus
            && info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && m_handlers.on_http_error)
            m_handlers.on_http_error(info.url(), info.errorCode());
        if ((status == QWebEngineLoadingInfo::LoadSucceededStatus || status == QWebEngineLoadingInfo::LoadFailedStatus)
            && m_handlers.on_page_load)
            m_handlers.on_page_load(info.url(), status == QWebEngineLoadingInfo::LoadSucceededStatus);
        const auto domain = info.errorDomain();
        if (status == QWebEngineLoadingInfo::LoadFailedStatus && m_handlers.on_network_error
            && (domain == QWebEngineLoadingInfo::ConnectionErrorDomain
                || domain == QWebEngineLoadingInfo::DnsErrorDomain))
            m_handlers.on_network_error(info.url());
    });
    connect(this, &QWebEnginePage::renderProcessTerminated, this,
        [this](RenderProcessTerminationStatus status, int exit_code) {
            // Pages end with the windows at quit; only a renderer lost while the shell runs counts.
            if (m_closing || QCoreApplication::closingDown() || !m_handlers.on_renderer_gone)
                return;
            const auto reason = status == NormalTerminationStatus ? RendererEnd::Normal
                : status == CrashedTerminationStatus              ? RendererEnd::Crashed
                : status == KilledTerminationStatus               ? RendererEnd::Killed
                                                                  : RendererEnd::Abnormal;
            m_handlers.on_renderer_gone(RendererExit{reason, exit_code});
        });
    // Qt 6.4 does not say which frame a certificate error belongs to.
    answer_certificate_questions(*this, m_handlers, [this](const QUrl& url) { return loading_document(url); });
    // The engine reports a load's progress from its answer on: a failed load without an error
    // page jumps straight to 100, with nothing committed.
    connect(this, &QWebEnginePage::loadProgress, this, [this](int progress) {
        if (progress > 0 && progress < 100 && isLoading())
            committed();
    });
}

void WebPage::committed()
{
    if (std::exchange(m_committed, true))
        return;
    if (m_handlers.on_load_committed)
        m_handlers.on_load_committed(url());
}

bool WebPage::take_document_request(const QUrl& url)
{
    const auto open = m_documentRequests.find(url);
    if (open == m_documentRequests.end())
        return false;
    if (--open->second == 0)
        m_documentRequests.erase(open);
    return true;
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame)
        return !m_handlers.on_navigation || m_handlers.on_navigation(url, NavigationKind::Frame);
    m_topRequest = url;
    const bool accepted = top_navigation(url, type);
    if (accepted)
        ++m_documentRequests[url];
    return accepted;
}

bool WebPage::top_navigation(const QUrl& url, NavigationType type)
{
    if (!m_handlers.on_navigation)
        return true;
    // Only the application's own load() is typed, and only its Reload action is a reload: the
    // page's own location.reload() arrives as a redirect, a frame's navigations as links.
    if (type == NavigationTypeTyped || type == NavigationTypeReload)
        return m_handlers.on_navigation(url, NavigationKind::Shell);
    return m_handlers.on_navigation(
        url, type == NavigationTypeRedirect ? NavigationKind::Redirect : NavigationKind::Other);
}

void WebPage::javaScriptConsoleMessage(
    JavaScriptConsoleMessageLevel, const QString& message, int line, const QString& source)
{
    log::debug(kJsTarget, "{}:{}: {}", source.toStdString(), line, message.toStdString());
}

} // namespace quillmere::platform
