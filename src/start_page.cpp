/*
 * Turns a notice into the two forms the start page appears with: the JSON answer to its question
 * and the query of its address. Both pass through told, so the same limits hold for each.
 * show_start_page stores the notice before it navigates, and answer_start_page_notice reads it
 * from there when the page asks.
 */
#include "start_page.h"

#include "app_state.h"
#include "guarded.h"
#include "module_state.h"
#include "ports/app.h"
#include "ports/log.h"
#include "ports/shell_urls.h"

#include <QUrlQuery>

#include <algorithm>

namespace quillmere {
namespace {

// Holds the notice as it was given, without limits applied; told runs anew each time it is read
// for an answer.
struct StartPageState {
    // What the start page says and how long it waits, as the shell last showed it.
    Guarded<StartPageNotice> notice;
};

// Waiting has no name: it becomes null in the JSON, and the address leaves the parameter out.
std::optional<std::string> reason_name(StartPageReason reason)
{
    switch (reason) {
    case StartPageReason::Unavailable:
        return "unavailable";
    case StartPageReason::Stopped:
        return "stopped";
    case StartPageReason::Proxy:
        return "proxy";
    case StartPageReason::Certificate:
        return "certificate";
    case StartPageReason::Waiting:
        break;
    }
    return std::nullopt;
}

// The notice as the page may be told it; see start_page_state.
StartPageNotice told(StartPageNotice notice, const platform::Timings& timings)
{
    // With a cap of 60000, a wait of 90000 becomes 60000 and -5 becomes 0; an absent wait stays
    // absent. The cap must not be negative, since std::clamp needs its lower bound to be no higher
    // than the upper.
    if (notice.wait_ms)
        notice.wait_ms = std::clamp(*notice.wait_ms, 0, timings.retry_after_cap_ms);
    // 100 and 599 pass, while 0 or 600 is dropped rather than moved into range.
    if (notice.status && (*notice.status < 100 || *notice.status > 599))
        notice.status = std::nullopt;
    // A certificate left in a notice with another reason never gets to the page, so both callers
    // can test the certificate alone.
    if (notice.reason != StartPageReason::Certificate)
        notice.certificate = std::nullopt;
    return notice;
}

} // namespace

nlohmann::ordered_json start_page_state(const StartPageNotice& notice, const platform::Timings& timings)
{
    const auto shown = told(notice, timings);
    nlohmann::ordered_json state;
    const auto reason = reason_name(shown.reason);
    // Both branches are wrapped because the conditional operator needs one common type; a bare
    // string and nullptr have none.
    state["reason"] = reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr);
    state["status"] = shown.status ? nlohmann::ordered_json(*shown.status) : nlohmann::ordered_json(nullptr);
    state["wait"] = shown.wait_ms ? nlohmann::ordered_json(*shown.wait_ms) : nlohmann::ordered_json(nullptr);
    // Set to null first, so the key is there, and in its place before the timings, even when no
    // certificate applies.
    state["certificate"] = nullptr;
    if (shown.certificate)
        state["certificate"] = {{"host", shown.certificate->host}, {"error", shown.certificate->error},
            {"issuer", shown.certificate->issuer}};
    state["timings"] = {{"retryMs", timings.start_page_retry_ms}, {"retryMaxMs", timings.start_page_retry_max_ms},
        {"checkMs", timings.start_page_check_ms}, {"maxWaitMs", timings.retry_after_cap_ms}};
    return state;
}

void answer_start_page_notice(platform::App& app, const Responder& respond)
{
    const auto* state = state_of<StartPageState>(app);
    // Without the module state the answer is a default notice: every field null except the
    // timings.
    respond(
        CommandReply::resolve(start_page_state(state ? state->notice.get() : StartPageNotice{}, app.config().timings)));
}

QUrl start_page_url(const StartPageNotice& given, const platform::Timings& timings)
{
    const auto notice = told(given, timings);
    // The size is passed along because a string_view need not end in a null character.
    QUrl url(QString::fromUtf8(platform::kStartPageUrl.data(), static_cast<qsizetype>(platform::kStartPageUrl.size())));
    QUrlQuery query;
    // What does not apply is left out here, where the JSON has null. Unavailable with status 503
    // and a wait of 5000, under a higher cap, gives "reason=unavailable&status=503&wait=5000".
    if (const auto reason = reason_name(notice.reason))
        query.addQueryItem(QStringLiteral("reason"), QString::fromStdString(*reason));
    if (notice.certificate) {
        query.addQueryItem(QStringLiteral("host"), QString::fromStdString(notice.certificate->host));
        query.addQueryItem(QStringLiteral("error"), QString::fromStdString(notice.certificate->error));
        query.addQueryItem(QStringLiteral("issuer"), QString::fromStdString(notice.certificate->issuer));
    }
    if (notice.status)
        query.addQueryItem(QStringLiteral("status"), QString::number(*notice.status));
    if (notice.wait_ms)
        query.addQueryItem(QStringLiteral("wait"), QString::number(*notice.wait_ms));
    // Read as URLSearchParams do, which take '+' for a space: an issuer "A+B" stays as written.
    if (!query.isEmpty())
        url.setQuery(
            query.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QStringLiteral("%2B")), QUrl::StrictMode);
    return url;
}

void show_start_page(platform::App& app, std::string_view why, const StartPageNotice& notice)
{
    // Without a main window nothing is logged or stored, and the state keeps its earlier notice.
    auto* window = app.window(kMainLabel);
    if (!window)
        return;
    log::warn(log::target::window, "{}: showing the start page until the dashboard answers", why);
    auto shown = notice;
    // Only Waiting is replaced by Proxy; a notice with a reason of its own keeps it. Without a
    // state the window still navigates, with the notice in the address alone.
    if (auto* state = app.state()) {
        state->start_page_shown = true;
        // A load failing for the cancelled login is no news: the page keeps saying why.
        if (state->proxy_refused && shown.reason == StartPageReason::Waiting)
            shown.reason = StartPageReason::Proxy;
        // Before the page loads and asks for it.
        module_states(*state).get<StartPageState>().notice.set(shown);
    }
    window->navigate(start_page_url(shown, app.config().timings));
}

} // namespace quillmere
