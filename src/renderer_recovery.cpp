/*
 * Brings the dashboard back after its renderer ends. Each end is logged and traced, the page is
 * marked as gone, and the number of recent losses then decides between loading again at once and
 * showing the start page with a pause. A restart the shell asks for takes the same path through
 * handle_renderer_gone, marked by a flag that is set beforehand and used up there.
 */
#include "renderer_recovery.h"

#include "app_state.h"
#include "guarded.h"
#include "links.h"
#include "module_state.h"
#include "notification_reply.h"
#include "ports/app.h"
#include "ports/log.h"
#include "start_page.h"
#include "trace.h"
#include "url.h"

#include <array>
#include <atomic>
#include <chrono>

namespace quillmere {
namespace {

struct RecoveryState {
    // The shell itself ended the renderer (a page stuck in a script).
    std::atomic<bool> end_requested{false};
    Guarded<RendererLosses> losses;
};

std::int64_t steady_now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Times must not run backwards, since only the front of the queue is checked for age. With a
// window of 60000, losses at 0, 30000 and 60000 count as 3; one at 60001 drops the first and also
// gives 3.
int RendererLosses::record(std::int64_t now_ms, std::int64_t window_ms)
{
    while (!m_times.empty() && now_ms - m_times.front() > window_ms)
        m_times.pop_front();
    m_times.push_back(now_ms);
    return static_cast<int>(m_times.size());
}

int renderer_retry_wait_ms(int recent_losses, const platform::Timings& timings)
{
    if (recent_losses < 2)
        return 0;
    const auto& waits = timings.renderer_waits_ms;
    // Two losses take the first wait. With waits of 1000 and 5000, the third loss takes 5000 and
    // so does the tenth, as the index stops at the last entry. The list must not be empty, or
    // size() - 1 wraps round.
    return waits[std::min<std::size_t>(static_cast<std::size_t>(recent_losses - 2), waits.size() - 1)];
}

namespace {

std::string_view renderer_end_text(platform::RendererEnd reason)
{
    // Without a default the compiler can point out a reason added later; until it has a case, it
    // reads as abnormal.
    switch (reason) {
    case platform::RendererEnd::Normal:
        return "ended";
    case platform::RendererEnd::Crashed:
        return "crashed";
    case platform::RendererEnd::Killed:
        return "was killed";
    case platform::RendererEnd::Abnormal:
        break;
    }
    return "ended abnormally";
}

} // namespace

std::string renderer_exit_text(const platform::RendererExit& exit)
{
    std::string text(renderer_end_text(exit.reason));
    if (exit.exit_code)
        text += format(" (exit code {})", *exit.exit_code);
    return text;
}

void handle_renderer_gone(platform::App& app, const platform::RendererExit& exit)
{
    auto* state = app.state();
    auto* window = app.window(kMainLabel);
    if (!state || !window)
        return;
    auto& recovery = module_states(*state).get<RecoveryState>();
    // Read and cleared in one step, so a request excuses one loss only and the next crash counts
    // again.
    const bool requested = recovery.end_requested.exchange(false);
    log::warn(log::target::window, "the dashboard's renderer {}{}", renderer_exit_text(exit),
        requested ? " at the shell's request" : "");
    trace::trace_event(trace::kShell, "renderer.gone",
        {{"reason", std::string(renderer_end_text(exit.reason))},
            {"exitCode", exit.exit_code ? nlohmann::json(*exit.exit_code) : nlohmann::json(nullptr)},
            {"requested", requested}});
    // Nothing reaches the page until a new document has loaded: waiting routes and replies
    // stay queued for it.
    state->page_alive = false;
    set_dashboard_loaded(app, false);

    // The shell's own restart of a stuck page says nothing about the renderer's health.
    const auto& timings = app.config().timings;
    // A requested end counts as 1 without being recorded, which gives no wait here and leaves the
    // history as it was.
    const int losses = requested ? 1 : recovery.losses.with([&timings](RendererLosses& l) {
        return l.record(steady_now_ms(), timings.renderer_loss_window_ms);
    });
    const int wait = renderer_retry_wait_ms(losses, timings);
    if (wait > 0) {
        // The start page gets the wait, and returning here keeps the dashboard from loading at
        // once as well.
        show_start_page(app, format("the dashboard's renderer ended {} times within a minute", losses),
            StartPageNotice{StartPageReason::Stopped, std::nullopt, wait});
        return;
    }
    log::info(log::target::window, "loading the dashboard again");
    load_dashboard_again(app);
}

void load_dashboard_again(platform::App& app)
{
    const auto* state = app.state();
    auto* window = app.window(kMainLabel);
    if (!state || !window)
        return;
    // The agent's place (a conversation's route) comes back with its document.
    if (NavigationPolicy::from(state->config).is_dashboard(window->url()))
        window->reload();
    else
        window->navigate(dashboard_home(state->config.app_url));
}

void restart_renderer(platform::App& app, std::string_view why)
{
    auto* recovery = state_of<RecoveryState>(app);
    auto* window = app.window(kMainLabel);
    if (!recovery || !window)
        return;
    log::warn(log::target::window, "{}: reloading the dashboard in a new renderer", why);
    // Set before the renderer is ended, so that the handler finds the flag however soon the loss
    // is reported.
    recovery->end_requested = true;
    window->end_renderer();
}

} // namespace quillmere
