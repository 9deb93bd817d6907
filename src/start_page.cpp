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
    if (notice.reason == StartPageReason::Unavailable)
        query.addQueryItem(QStringLiteral("reason"), QStringLiteral("unavailable"));
    else if (notice.reason == StartPageReason::Stopped)
        query.addQueryItem(QStringLiteral("reason"), QStringLiteral("stopped"));
    if (notice.status)
        query.addQueryItem(QStringLiteral("status"), QString::number(*notice.status));
    if (notice.wait_ms)
        query.addQueryItem(QStringLiteral("wait"), QString::number(*notice.wait_ms));
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

void show_start_page(platform::App& app, std::string_view why, const StartPageNotice& notice)
{
    auto* window = app.window(kMainLabel);
    if (!window)
        return;
    log::warn(log::target::window, "{}: showing the start page until the dashboard answers", why);
    if (auto* state = app.state())
        state->start_page_shown = true;
    window->navigate(start_page_url(notice));
}

} // namespace quillmere
