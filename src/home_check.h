#pragma once
// Whether the dashboard's home answers, and what its answer means for the window: the one
// rule both the main window and the start page go by, so that a server in trouble is waited
// for with growing pauses instead of being asked again at once.

#include "ports/page_call.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

// What the window shows after the home answered with an HTTP status.
enum class HomeAnswer {
    Dashboard, // below 400: the dashboard itself (a redirect to its sign-in page included)
    StartPage, // 429 and 5xx: the server is in trouble; the start page waits and asks again
    ServerPage, // any other 4xx: the server's own page, as a browser shows it
};
[[nodiscard]] HomeAnswer home_answer(int status);

// The wait a Retry-After header asks for (delay-seconds or an HTTP date), at most `cap_ms`
// (the timings' retry_after_cap_ms); nothing when the header is missing or unreadable.
[[nodiscard]] std::optional<int> retry_after_ms(
    std::string_view header, std::chrono::system_clock::time_point now, int cap_ms);

// One GET of the dashboard's home, as a check.
struct HomeCheck {
    int status = 0;
    std::optional<int> retry_after_ms;
    // Why there was no answer at all.
    std::optional<std::string> error;
};
void check_home(platform::App& app, std::function<void(const HomeCheck&)> done);

// The start page's "check_dashboard": { status, retryAfterMs } or a rejection without an answer.
inline constexpr std::string_view kCheckDashboardCommand = "check_dashboard";
void answer_dashboard_check(platform::App& app, const Responder& respond);

} // namespace quillmere
