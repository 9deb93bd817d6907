#include "wake_up.h"

#include "app_state.h"
#include "guarded.h"
#include "module_state.h"
#include "home_check.h"
#include "ports/app.h"
#include "ports/log.h"
#include "ports/shell_urls.h"
#include "renderer_recovery.h"
#include "text.h"
#include "trace.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quillmere {
namespace {

// The latest wake-up (sleep, network) and whether a wait for the home already runs for it.
struct WakeState {
    std::uint64_t serial = 0;
    std::uint64_t awaiting = 0;
};

struct WakeUpState {
    Guarded<WakeState> wake;
};

bool current(platform::App& app, std::uint64_t serial)
{
    const auto* state = state_of<WakeUpState>(app);
    return state && state->wake.get().serial == serial;
}

// Asks the home until it answers, then loads the dashboard again, once.
void reload_when_home_answers(platform::App& app, std::uint64_t serial, int attempt)
{
    if (!current(app, serial))
        return;
    check_home(app, [&app, serial, attempt](const HomeCheck& check) {
        auto* state = state_of<WakeUpState>(app);
        if (!current(app, serial) || !state)
            return;
        if (check.error || home_answer(check.status) == HomeAnswer::StartPage) {
            const int wait
                = std::max(home_retry_wait_ms(attempt, app.config().timings), check.retry_after_ms.value_or(0));
            app.run_after(wait, [&app, serial, attempt] { reload_when_home_answers(app, serial, attempt + 1); });
            return;
        }
        // The event is spent: whatever follows waits for the next one.
        state->wake.with([](WakeState& wake) { ++wake.serial; });
        log::info(log::target::window, "the dashboard answers again: reloading it");
        load_dashboard_again(app);
    });
}

// `now`: the first check at once (the page has failed, so the sooner the better); otherwise
// after the first pause, since the home has just failed or the page just kept silent.
void await_home(platform::App& app, std::uint64_t serial, bool now)
{
    auto* state = state_of<WakeUpState>(app);
    // The page's silence and the home's failure may both call for it: one wait per event.
    const bool first = state && state->wake.with([serial](WakeState& wake) {
        if (wake.serial != serial || wake.awaiting == serial)
            return false;
        wake.awaiting = serial;
        return true;
    });
    if (!first)
        return;
    if (now)
        reload_when_home_answers(app, serial, 1);
    else
        app.run_after(
            home_retry_wait_ms(1, app.config().timings), [&app, serial] { reload_when_home_answers(app, serial, 2); });
}

} // namespace

int home_retry_wait_ms(int attempt, const platform::Timings& timings)
{
    const auto wait = static_cast<long long>(timings.start_page_retry_ms) * std::max(attempt, 1);
    return static_cast<int>(std::min<long long>(wait, timings.start_page_retry_max_ms));
}

void handle_wake_up(platform::App& app, std::string_view event)
{
    auto* state = app.state();
    auto* window = app.window(kMainLabel);
    if (!state || !window)
        return;
    log::info(log::target::window, "{}: telling the page", event);
    trace::trace_event(trace::kShell, event == kResumeEvent ? "system.resume" : "system.online");
    const auto serial = state_of<WakeUpState>(app)->wake.with([](WakeState& wake) { return ++wake.serial; });
    window->dispatch(std::string(event), nullptr);
    // The start page checks by itself when it hears the event.
    if (platform::is_shell_page(window->url()))
        return;
    if (!state->page_alive || !state->replies.with([](ReplyQueue& queue) { return queue.ready(); })) {
        await_home(app, serial, true);
        return;
    }
    // A page that slept may be fine while its server went away meanwhile, or the other way round.
    auto answered = std::make_shared<bool>(false);
    window->ping([answered] { *answered = true; });
    const int answer_ms = app.config().timings.wake_answer_ms;
    app.run_after(answer_ms, [&app, serial, answered, answer_ms] {
        if (!*answered) {
            log::warn(log::target::window, "the dashboard did not answer within {} s of waking", answer_ms / 1000.0);
            await_home(app, serial, false);
        }
    });
    check_home(app, [&app, serial](const HomeCheck& check) {
        if (check.error || home_answer(check.status) == HomeAnswer::StartPage)
            await_home(app, serial, false);
    });
}

void watch_wake_ups(platform::App& app)
{
    app.system_events().watch(platform::SystemEventHandlers{
        [&app] { handle_wake_up(app, kResumeEvent); }, [&app] { handle_wake_up(app, kOnlineEvent); }});
}

} // namespace quillmere
