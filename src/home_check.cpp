#include "home_check.h"

#include "app_state.h"
#include "host_os.h"
#include "install.h"
#include "links.h"
#include "ports/app.h"
#include "ports/log.h"
#include "url.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <charconv>

namespace quillmere {
// A status of 0, which HomeCheck carries when there was no answer, lands on the start page with
// 429 and 503; 404 gives the server's page and 302 the dashboard.
HomeAnswer home_answer(int status)
{
    if (status > 0 && status < 400)
        return HomeAnswer::Dashboard;
    if (status == 429 || status >= 500 || status <= 0)
        return HomeAnswer::StartPage;
    return HomeAnswer::ServerPage;
}

std::optional<int> retry_after_ms(std::string_view header, std::chrono::system_clock::time_point now, int cap_ms)
{
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t'))
        header.remove_prefix(1);
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
        header.remove_suffix(1);
    if (header.empty())
        return std::nullopt;
    if (std::all_of(header.begin(), header.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long seconds = 0;
        const auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), seconds);
        // Too many digits for a number at all is still "a long time".
        if (error == std::errc::result_out_of_range || seconds > cap_ms / 1000)
            return cap_ms;
        return static_cast<int>(seconds * 1000);
    }
    // HTTP dates end in "GMT", which Qt's RFC 2822 reader does not take; it is UTC.
    auto text = QString::fromUtf8(header.data(), static_cast<qsizetype>(header.size()));
    if (!text.endsWith(QLatin1String(" GMT")))
        return std::nullopt;
    text.chop(3);
    const auto date = QDateTime::fromString(text + QLatin1String("+0000"), Qt::RFC2822Date);
    if (!date.isValid())
        return std::nullopt;
    const auto wait = date.toMSecsSinceEpoch()
        - std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, cap_ms));
}

void check_home(platform::App& app, std::function<void(const HomeCheck&)> done)
{
    const auto* state = app.state();
    if (!state) {
        done(HomeCheck{0, std::nullopt, std::string("the shell is not set up")});
        return;
    }
    platform::HttpRequest request;
    // The address the start page's own check has always used: never served from a cache.
    request.url = url_text(dashboard_home(state->config.app_url)) + "?desktop-check="
        + std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    request.user_agent = install_user_agent(app.config().version, os_name());
    // Quick, or it counts as no answer: within the start page's own wait for a check.
    request.timeout_ms = app.config().timings.home_check_limit_ms;
    // Only the status counts: the home's page is never read.
    request.body_limit = 0;
    const int cap_ms = app.config().timings.retry_after_cap_ms;
    app.http().send(request, [done = std::move(done), cap_ms](platform::HttpResult result) {
        if (const auto* error = std::get_if<std::string>(&result)) {
            done(HomeCheck{0, std::nullopt, *error});
            return;
        }
        const auto& response = std::get<platform::HttpResponse>(result);
        done(HomeCheck{response.status, retry_after_ms(response.retry_after, std::chrono::system_clock::now(), cap_ms),
            std::nullopt});
    });
}

void answer_dashboard_check(platform::App& app, const Responder& respond)
{
    // `respond` is copied into the callback because the answer can arrive after this call is over.
    // A 503 still resolves; only a check without an answer rejects.
    check_home(app, [respond](const HomeCheck& check) {
        if (check.error) {
            respond(CommandReply::reject(*check.error));
            return;
        }
        nlohmann::ordered_json answer;
        answer["status"] = check.status;
        // The key is always present, with null when the server asked for no readable wait.
        answer["retryAfterMs"] = check.retry_after_ms ? nlohmann::ordered_json(*check.retry_after_ms) : nullptr;
        respond(CommandReply::resolve(std::move(answer)));
    });
}

} // namespace quillmere
