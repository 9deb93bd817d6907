/*
 * Points the main window at the shell's own page while the dashboard cannot be shown. All the page
 * has to say travels in the query of its address: one function turns a notice into that address,
 * the other completes a copy of the notice from the app's state and navigates there. On the way it
 * marks the start page as shown in that state.
 */
#include "start_page.h"

#include "app_state.h"
#include "ports/app.h"
#include "ports/log.h"
#include "ports/shell_urls.h"

#include <QUrlQuery>

namespace quillmere {

QUrl start_page_url(const StartPageNotice& notice)
{
    QUrl url(QString::fromUtf8(platform::kStartPageUrl.data(), static_cast<qsizetype>(platform::kStartPageUrl.size())));
    QUrlQuery query;
    // Waiting adds no reason, so a default notice gives the bare address without a query.
    if (notice.reason == StartPageReason::Unavailable)
        query.addQueryItem(QStringLiteral("reason"), QStringLiteral("unavailable"));
    else if (notice.reason == StartPageReason::Stopped)
        query.addQueryItem(QStringLiteral("reason"), QStringLiteral("stopped"));
    else if (notice.reason == StartPageReason::Proxy)
        query.addQueryItem(QStringLiteral("reason"), QStringLiteral("proxy"));
    else if (notice.reason == StartPageReason::Certificate)
        query.addQueryItem(QStringLiteral("reason"), QStringLiteral("certificate"));
    if (notice.certificate) {
        query.addQueryItem(QStringLiteral("host"), QString::fromStdString(notice.certificate->host));
        query.addQueryItem(QStringLiteral("error"), QString::fromStdString(notice.certificate->error));
        query.addQueryItem(QStringLiteral("issuer"), QString::fromStdString(notice.certificate->issuer));
    }
    if (notice.status)
        query.addQueryItem(QStringLiteral("status"), QString::number(*notice.status));
    // Presence decides, not the value: a wait of 0 is still sent as "wait=0".
    if (notice.wait_ms)
        query.addQueryItem(QStringLiteral("wait"), QString::number(*notice.wait_ms));
    // The page reads its query with URLSearchParams, which takes '+' for a space: an issuer
    // "A+B" must arrive as written.
    if (!query.isEmpty())
        url.setQuery(query.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QStringLiteral("%2B")), QUrl::StrictMode);
    return url;
}

void show_start_page(platform::App& app, std::string_view why, const StartPageNotice& notice)
{
    // Without a main window nothing changes, not even the flag in the state.
    auto* window = app.window(kMainLabel);
    if (!window)
        return;
    log::warn(log::target::window, "{}: showing the start page until the dashboard answers", why);
    auto shown = notice;
    // The flag is set before navigating, so whatever the navigation sets off already finds it.
    if (auto* state = app.state()) {
        state->start_page_shown = true;
        // A load failing for the cancelled login is no news: the page keeps saying why.
        if (state->proxy_refused && shown.reason == StartPageReason::Waiting)
            shown.reason = StartPageReason::Proxy;
    }
    window->navigate(start_page_url(shown));
}

} // namespace quillmere
