#pragma once
// After sleep and when the network returns, the dashboard is made current: the page hears
// "quillmere:resume" / "quillmere:online" at once (to reconnect its socket), and a page that
// failed meanwhile, stopped answering, or whose server went away during the sleep is reloaded
// once the home answers again: at most one reload for each such event, never a storm.

#include "ports/timings.h"

#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

inline constexpr std::string_view kResumeEvent = "quillmere:resume";
inline constexpr std::string_view kOnlineEvent = "quillmere:online";
// The pause before the home is asked again while it does not answer, the start page's own:
// the timings' start_page_retry_ms more each time (5 s), at most start_page_retry_max_ms (30 s).
[[nodiscard]] int home_retry_wait_ms(int attempt, const platform::Timings& timings);

void handle_wake_up(platform::App& app, std::string_view event);

// Listens to the desktop's wake-ups from now on.
void watch_wake_ups(platform::App& app);

} // namespace quillmere
