/*
 * Pings the dashboard on a timer that renews itself and acts when answers stay away. With a
 * dashboard loaded, a tick sends a ping, counts one more unanswered interval, or calls
 * not_responding, which restarts the renderer of a hidden window and asks the user about a shown
 * one. Ping answers, the user's choice and new documents all reset the count in the same
 * PageWatch.
 */
#include "page_watch.h"

#include "app_state.h"
#include "guarded.h"
#include "module_state.h"
#include "ports/app.h"
#include "ports/log.h"
#include "renderer_recovery.h"
#include "text.h"

#include <utility>

namespace quillmere {
namespace {

struct PageWatchState {
    Guarded<PageWatch> watch;
};

void close_question(PageWatchState& state)
{
    // Taking the callback out and leaving an empty one means it is called once at most, and after
    // `with` has returned.
    if (auto withdraw = state.watch.with([](PageWatch& watch) { return std::exchange(watch.withdraw_question, {}); }))
        withdraw();
}

void answered(platform::App& app, std::uint64_t serial)
{
    auto* state = state_of<PageWatchState>(app);
    if (!state)
        return;
    const bool was_asked = state->watch.with([serial](PageWatch& watch) {
        // A late answer to an older ping changes nothing: serials keep rising, also across
        // documents.
        if (!watch.in_flight || watch.serial != serial)
            return false;
        watch.in_flight = false;
        watch.unanswered = 0;
        return static_cast<bool>(watch.withdraw_question);
    });
    if (!was_asked)
        return;
    log::info(log::target::window, "the dashboard answers again");
    close_question(*state);
}

double unanswered_seconds(const platform::App& app)
{
    // With a 5000 ms interval this is 5000 * 3 / 1000.0 = 15 s; the floating-point divisor keeps
    // the fraction for other intervals.
    return app.config().timings.ping_interval_ms * kUnansweredPings / 1000.0;
}

void not_responding(platform::App& app, platform::Window& window)
{
    auto* state = state_of<PageWatchState>(app);
    if (!window.is_visible() || window.is_minimized()) {
        restart_renderer(app, format("the dashboard has not answered for {} s while hidden", unanswered_seconds(app)));
        return;
    }
    log::warn(log::target::window, "the dashboard has not answered for {} s: asking whether to reload it",
        unanswered_seconds(app));
    const auto question = unresponsive_question(ui_language(app.ui_languages()));
    auto withdraw = app.ask(app.config().product(), question.text, question.wait, question.reload, [&app](bool wait) {
        auto* state = state_of<PageWatchState>(app);
        if (!state)
            return;
        state->watch.with([](PageWatch& watch) {
            // The question is closed by this answer; a callback left here would keep tick from
            // asking again.
            watch.withdraw_question = {};
            // Waiting gives the page another full spell before the question comes back.
            watch.unanswered = 0;
        });
        if (wait) {
            log::info(log::target::window, "waiting for the dashboard to answer");
            return;
        }
        restart_renderer(app, "the user chose to reload the dashboard, which did not answer");
    });
    state->watch.with([&](PageWatch& watch) { watch.withdraw_question = std::move(withdraw); });
}

void tick(platform::App& app)
{
    // Planned before the checks below, so an early return does not end the pings.
    app.run_after(app.config().timings.ping_interval_ms, [&app] { tick(app); });
    auto* state = app.state();
    auto* window = app.window(kMainLabel);
    if (!state)
        return;
    // Only a loaded, living dashboard is expected to answer; anything else starts afresh.
    if (!window || !state->page_alive || !state->replies.with([](ReplyQueue& queue) { return queue.ready(); })) {
        page_watch_new_document(app);
        return;
    }
    enum class Step { Ping, Wait, NotResponding };
    std::uint64_t serial = 0;
    const auto step = state_of<PageWatchState>(app)->watch.with([&](PageWatch& watch) {
        if (!watch.in_flight) {
            watch.in_flight = true;
            watch.unanswered = 0;
            serial = ++watch.serial;
            return Step::Ping;
        }
        ++watch.unanswered;
        // Tick 1 pings, ticks 2 to 4 count 1, 2, 3, and the fourth acts. Comparing with == makes
        // it act once per spell, as the count goes on to 4 and beyond.
        return watch.unanswered == kUnansweredPings && !watch.withdraw_question ? Step::NotResponding : Step::Wait;
    });
    if (step == Step::Ping)
        window->ping([&app, serial] { answered(app, serial); });
    else if (step == Step::NotResponding)
        not_responding(app, *window);
}

} // namespace

UnresponsiveQuestion unresponsive_question(std::string_view language)
{
    if (language == "de")
        return {"Das Dashboard reagiert nicht.", "Warten", "Neu laden"};
    return {"The dashboard is not responding.", "Wait", "Reload"};
}

void page_watch_new_document(platform::App& app)
{
    auto* state = state_of<PageWatchState>(app);
    if (!state)
        return;
    state->watch.with([](PageWatch& watch) {
        watch.in_flight = false;
        watch.unanswered = 0;
    });
    close_question(*state);
}

void start_page_watch(platform::App& app)
{
    // To be called once: each call starts its own chain of ticks, and two would count intervals
    // twice as fast.
    app.run_after(app.config().timings.ping_interval_ms, [&app] { tick(app); });
}

} // namespace quillmere
