#pragma once
// The main window outlives its page's renderer: when that process ends (a crash, the
// out-of-memory killer, the shell ending a page stuck in a script) the dashboard loads again,
// at once the first time and after growing pauses while it keeps ending, so the window is
// never left blank and never reloads in a tight loop.

#include "ports/timings.h"
#include "ports/window.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

// The renderer's recent losses.
class RendererLosses {
public:
    // Records a loss at `now_ms` (a steady clock) and returns how many fell within the
    // `window_ms` up to it, this one included.
    int record(std::int64_t now_ms, std::int64_t window_ms);

private:
    std::deque<std::int64_t> m_times;
};

// The pause before the dashboard loads again after its renderer ended, by how many ended
// within the loss window (this one included): none the first time, then the timings'
// renderer_waits_ms, the last for every later loss.
[[nodiscard]] int renderer_retry_wait_ms(int recent_losses, const platform::Timings& timings);

// "crashed", "was killed (exit code 9)", … for the log.
[[nodiscard]] std::string renderer_exit_text(const platform::RendererExit& exit);

void handle_renderer_gone(platform::App& app, const platform::RendererExit& exit);

// Loads the dashboard again in the main window: the dashboard document it shows (the agent's
// place), or the dashboard's home when it shows something else.
void load_dashboard_again(platform::App& app);

// Ends the main window's renderer on the shell's own account (a page stuck in a script), so
// that the dashboard loads again in a fresh one; this loss does not lengthen later pauses.
void restart_renderer(platform::App& app, std::string_view why);

} // namespace quillmere
