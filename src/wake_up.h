#pragma once
// After sleep and when the network returns, the dashboard is made current: the page hears
// "quillmere:resume" / "quillmere:online" at once (to reconnect its socket), and a page that
// failed meanwhile, stopped answering, or whose server went away during the sleep is reloaded
// once the home answers again: at most one reload for each such event, never a storm.

#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

inline constexpr std::string_view kResumeEvent = "quillmere:resume";
inline constexpr std::string_view kOnlineEvent = "quillmere:online";
// How long a page that was loaded before gets to answer after a wake-up.
inline constexpr int kWakeAnswerMs = 3000;

// Dispatches the window event `event` (no detail) on the page.
[[nodiscard]] std::string wake_event_script(std::string_view event);

// The pause before the home is asked again while it does not answer: 5 s more each time, at most 30 s.
[[nodiscard]] int home_retry_wait_ms(int attempt);

void handle_wake_up(platform::App& app, std::string_view event);

// Listens to the desktop's wake-ups from now on.
void watch_wake_ups(platform::App& app);

} // namespace quillmere
