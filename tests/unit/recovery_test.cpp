/*
 * Checks how the desktop shell gets the dashboard back after its renderer dies, its page hangs,
 * its server refuses or the machine wakes up. The RecoveryRules tests call the deciding functions
 * directly with tables of input. The Recovery tests drive a fake app instead: they fire the main
 * window's handlers in the order an engine would, run the queued delayed tasks by hand, and then
 * read the calls, scripts, events and questions the fake recorded. No real time passes in the
 * fake, so a wait shows up only as the number stored with a queued task or in the start page's
 * address.
 */
#include "fake_app.h"
#include "home_check.h"
#include "links.h"
#include "main_window.h"
#include "notification_reply.h"
#include "page_watch.h"
#include "renderer_recovery.h"
#include "start_page.h"
#include "wake_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;

TEST(RecoveryRules, PauseAfterRendererLossesGrows)
{
    struct Case {
        int losses;
        int wait_ms;
        int shortened_ms; // with a test build's waits of 300, 1000 and 3000 ms
    };
    // The first loss costs no wait; from the second on, the count picks an entry from the list of
    // waits, and counts past its end stay on the last one. With 300, 1000 and 3000 ms, 3 losses
    // give 1000, while 4 and 12 both give 3000. Zero and negative counts give 0.
    const Case cases[]
        = {{0, 0, 0}, {1, 0, 0}, {2, 3000, 300}, {3, 10'000, 1000}, {4, 30'000, 3000}, {12, 30'000, 3000}, {-1, 0, 0}};
    platform::Timings shortened;
    shortened.renderer_waits_ms = {300, 1000, 3000};
    for (const auto& c : cases) {
        EXPECT_EQ(renderer_retry_wait_ms(c.losses, platform::Timings{}), c.wait_ms) << c.losses;
        EXPECT_EQ(renderer_retry_wait_ms(c.losses, shortened), c.shortened_ms) << c.losses;
    }
}

TEST(RecoveryRules, ARenderersEndIsNamedWithItsExitCodeOnlyWhenKnown)
{
    struct Case {
        platform::RendererExit exit;
        const char* text;
    };
    // The code is printed whenever one is present, so a known 0 still appears as "(exit code 0)";
    // only an empty optional leaves the parentheses out.
    const Case cases[] = {
        {{platform::RendererEnd::Killed, 9}, "was killed (exit code 9)"},
        {{platform::RendererEnd::Crashed, 139}, "crashed (exit code 139)"},
        {{platform::RendererEnd::Normal, 0}, "ended (exit code 0)"},
        // An engine that keeps the status to itself: no made-up code.
        {{platform::RendererEnd::Crashed, std::nullopt}, "crashed"},
        {{platform::RendererEnd::Abnormal, std::nullopt}, "ended abnormally"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renderer_exit_text(c.exit), c.text);
}

TEST(RecoveryRules, LossesCountWithinAMinute)
{
    const std::int64_t minute = platform::Timings{}.renderer_loss_window_ms;
    // Each record call adds the given time and returns how many losses lie within the window
    // ending there, the new one included. At 61'001 the loss at 1'000 is 60'001 ms old and drops
    // out, leaving 30'000, 61'000 and 61'001.
    RendererLosses losses;
    EXPECT_EQ(losses.record(1'000, minute), 1);
    EXPECT_EQ(losses.record(30'000, minute), 2);
    EXPECT_EQ(losses.record(61'000, minute), 3) << "exactly a minute after the first still counts";
    EXPECT_EQ(losses.record(61'001, minute), 3) << "the first has dropped out";
    EXPECT_EQ(losses.record(200'000, minute), 1) << "a quiet spell starts afresh";
    EXPECT_EQ(losses.record(205'000, 6'000), 2);
    EXPECT_EQ(losses.record(211'001, 6'000), 1) << "a shorter window drops them sooner; a minute keeps both";
}

TEST(RecoveryRules, WhatTheHomesAnswerMeans)
{
    struct Case {
        int status;
        HomeAnswer answer;
    };
    // Statuses from 200 to 399 count as the dashboard, and 4xx refusals keep the server's own
    // page. 429 is the exception among them: like the 5xx errors it leads to the start page, where
    // waiting can help. 0 and -1 are no HTTP statuses and count as no usable answer.
    const Case cases[] = {
        {200, HomeAnswer::Dashboard},
        {204, HomeAnswer::Dashboard},
        {302, HomeAnswer::Dashboard},
        {399, HomeAnswer::Dashboard},
        {400, HomeAnswer::ServerPage},
        {401, HomeAnswer::ServerPage},
        {404, HomeAnswer::ServerPage},
        {428, HomeAnswer::ServerPage},
        {429, HomeAnswer::StartPage},
        {451, HomeAnswer::ServerPage},
        {500, HomeAnswer::StartPage},
        {503, HomeAnswer::StartPage},
        {599, HomeAnswer::StartPage},
        {0, HomeAnswer::StartPage},
        {-1, HomeAnswer::StartPage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(home_answer(c.status), c.answer) << c.status;
}

TEST(RecoveryRules, RetryAfterIsHonouredUpToACap)
{
    // Thu, 14 Dec 2026 12:00:00 GMT
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1797249600));
    struct Case {
        const char* header;
        std::optional<int> wait_ms;
    };
    const int cap = platform::Timings{}.retry_after_cap_ms;
    // Blank, negative, fractional and wordy headers give no wait at all, which differs from a wait
    // of 0. A number too large for any integer type still means a long wait, so it gives the cap
    // rather than nothing. A date is measured from now: 30 seconds ahead gives 30'000, and one
    // already past gives 0.
    const Case cases[] = {
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"0", 0},
        {"30", 30'000},
        {" 45 ", 45'000},
        {"120", 120'000},
        {"121", cap},
        {"86400", cap},
        {"99999999999999999999999", cap},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"Mon, 14 Dec 2026 12:00:30 GMT", 30'000},
        {"Mon, 14 Dec 2026 11:00:00 GMT", 0},
        {"Mon, 21 Dec 2026 12:00:00 GMT", cap},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retry_after_ms(c.header, now, cap), c.wait_ms) << '"' << c.header << '"';
    // A test build's shorter cap holds every form back as much, and no more.
    EXPECT_EQ(retry_after_ms("12", now, 12'500), 12'000);
    // 13 s would be 13'000 ms, over the cap of 12'500, so the cap itself comes back; 12 s stays
    // below it and passes unchanged.
    EXPECT_EQ(retry_after_ms("13", now, 12'500), 12'500);
    EXPECT_EQ(retry_after_ms("99999999999999999999999", now, 12'500), 12'500);
    EXPECT_EQ(retry_after_ms("Mon, 14 Dec 2026 12:00:30 GMT", now, 12'500), 12'500);
}

TEST(RecoveryRules, StartPageAddressCarriesTheNotice)
{
    EXPECT_EQ(start_page_url().toString().toStdString(), "app://localhost/index.html");
    // The wait is written in milliseconds. The status is left out when there is none, as in the
    // stopped notice below, which comes from a lost renderer and not from an HTTP answer.
    EXPECT_EQ(start_page_url({StartPageReason::Unavailable, 503, 5000}).toString().toStdString(),
        "app://localhost/index.html?reason=unavailable&status=503&wait=5000");
    EXPECT_EQ(start_page_url({StartPageReason::Stopped, std::nullopt, 3000}).toString().toStdString(),
        "app://localhost/index.html?reason=stopped&wait=3000");
}

// Starts each test with a main window that has loaded an inbox page and a page watch that is
// running. Tests then act as the engine through the helpers.
class Recovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.make_state();
        ASSERT_FALSE(create_main_window(app, false));
        // Drops what creating the window queued, such as the first-answer timer. This has to come
        // before start_page_watch, or the watch's own task would be lost and run_delayed would
        // never ping the page.
        app.delayed.clear();
        start_page_watch(app);
        load("https://dash.example.com/inbox/5");
    }

    // The main window's document loads and finishes as the engine reports it.
    void load(const std::string& url, bool ok = true)
    {
        // The handlers must fire in this order: started, committed, finished. With ok false the
        // address is still committed and only the finish reports the failure.
        auto& handlers = app.main()->handlers;
        const QUrl address(QString::fromStdString(url));
        app.main()->current_url = address;
        handlers.on_load_started();
        handlers.on_load_committed(address);
        handlers.on_page_load(address, ok);
    }

    // Reports the loss only. A test that wants the page back calls load afterwards to play the
    // reload's part.
    void renderer_gone() { app.main()->handlers.on_renderer_gone({platform::RendererEnd::Killed, 9}); }

    // Returns the matching calls in the order they were made, arguments included, so a test can
    // compare both their number and their exact text.
    std::vector<std::string> main_calls(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& call : app.calls)
            if (call.starts_with("main." + prefix))
                out.push_back(call);
        return out;
    }

    // Runs every delayed task queued so far (those they queue wait for the next call).
    void run_delayed()
    {
        // The queue is moved out first because a task may queue another one while it runs, which
        // would otherwise change the vector being looped over. The delays are ignored: everything
        // queued runs now.
        auto tasks = std::move(app.delayed);
        app.delayed.clear();
        for (auto& [ms, task] : tasks)
            task();
    }

    FakeApp app;
};

// A successful load between losses does not reset the count. The second loss therefore gives
// wait=3000 and the third wait=10000, the same steps as in the table of waits above.
TEST_F(Recovery, LostRendererReloadsAtOnceThenWaitsLongerOnTheStartPage)
{
    LogCapture log;
    app.calls.clear();
    renderer_gone();
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::window: the dashboard's renderer was killed (exit code 9)"));
    EXPECT_EQ(main_calls("reload"), std::vector<std::string>{"main.reload"}) << "the agent's place comes back";

    load("https://dash.example.com/inbox/5");
    app.calls.clear();
    renderer_gone();
    EXPECT_TRUE(main_calls("reload").empty());
    EXPECT_EQ(main_calls("navigate"),
        std::vector<std::string>{"main.navigate(app://localhost/index.html?reason=stopped&wait=3000)"});

    load("https://dash.example.com/");
    app.calls.clear();
    renderer_gone();
    EXPECT_EQ(main_calls("navigate"),
        std::vector<std::string>{"main.navigate(app://localhost/index.html?reason=stopped&wait=10000)"});
    EXPECT_EQ(app.main()->visible, true) << "the window stays as it was";
}

TEST_F(Recovery, ARouteAndAReplyThatArriveMeanwhileLandOnceAfterTheReload)
{
    renderer_gone();
    // Forgets what the first load sent, so the checks below see only what goes out after the
    // renderer was lost.
    app.main()->scripts.clear();
    app.main()->events.clear();
    navigate_to(app, "/inbox/7");
    receive_notification_reply(app, {std::string("/inbox/7"), "On my way"});
    EXPECT_TRUE(app.main()->scripts.empty()) << "nothing goes to a page without a renderer";
    EXPECT_TRUE(app.main()->events.empty());

    // The finished load is what releases the held route and reply. Both name /inbox/7, yet the
    // page must get just one navigation script for it.
    load("https://dash.example.com/inbox/5");
    const auto& scripts = app.main()->scripts;
    const auto count = [&](const std::string& needle) {
        return std::count_if(scripts.begin(), scripts.end(),
            [&](const std::string& script) { return script.find(needle) != std::string::npos; });
    };
    EXPECT_EQ(count("b.navigate(\"/inbox/7\")"), 1);
    EXPECT_EQ(std::count_if(app.main()->events.begin(), app.main()->events.end(),
                  [](const auto& event) { return event.first == "quillmere:notification-reply"; }),
        1);
}

TEST_F(Recovery, ServerErrorsWaitOnTheStartPageOtherRefusalsShowTheServersPage)
{
    struct Case {
        int status;
        const char* navigation; // none: the server's page stays
    };
    const Case cases[] = {
        {503, "main.navigate(app://localhost/index.html?reason=unavailable&status=503&wait=5000)"},
        {429, "main.navigate(app://localhost/index.html?reason=unavailable&status=429&wait=5000)"},
        {500, "main.navigate(app://localhost/index.html?reason=unavailable&status=500&wait=5000)"},
        {401, nullptr},
        {404, nullptr},
    };
    for (const auto& c : cases) {
        app.calls.clear();
        const QUrl home("https://dash.example.com/");
        // The HTTP error arrives between the start and the finish of the load, and the finish
        // reports failure for every status. The choice between start page and server page thus has
        // to come from the status, not from the ok flag.
        app.main()->handlers.on_load_started();
        app.main()->handlers.on_http_error(home, c.status);
        app.main()->handlers.on_page_load(home, false);
        const auto navigations = main_calls("navigate");
        if (c.navigation)
            EXPECT_EQ(navigations, std::vector<std::string>{c.navigation}) << c.status;
        else
            EXPECT_TRUE(navigations.empty()) << c.status;
    }
}

// Does without the Recovery fixture, whose SetUp throws away the first-answer timer that this test
// needs to run.
TEST(RecoveryAtStart, ARefusalAtTheFirstLoadIsAnAnswerTheStartPageDoesNotReplace)
{
    FakeApp app;
    app.make_state();
    ASSERT_FALSE(create_main_window(app, false));
    const QUrl home("https://dash.example.com/");
    app.main()->current_url = home;
    app.main()->handlers.on_load_started();
    app.main()->handlers.on_http_error(home, 404);
    app.main()->handlers.on_page_load(home, false);
    app.calls.clear();
    // The first-answer timer: a server that answered, even with a refusal, keeps its page.
    for (auto& [ms, task] : std::exchange(app.delayed, {}))
        task();
    EXPECT_TRUE(std::none_of(
        app.calls.begin(), app.calls.end(), [](const std::string& call) { return call.starts_with("main.navigate"); }));
}

TEST_F(Recovery, AStuckPageIsAskedAboutWhileShownAndTheQuestionGoesWhenItAnswers)
{
    app.main()->stuck = true;
    // The question takes one round more than kUnansweredPings: after this loop there is none yet,
    // and the next run_delayed brings it.
    for (int i = 0; i < kUnansweredPings; ++i)
        run_delayed();
    EXPECT_TRUE(app.questions.empty()) << "not yet 15 s";
    run_delayed();
    ASSERT_EQ(app.questions.size(), 1u);
    EXPECT_EQ(app.questions[0].text, "The dashboard is not responding.");
    EXPECT_EQ(app.questions[0].accept, "Wait");
    EXPECT_EQ(app.questions[0].decline, "Reload");
    EXPECT_EQ(main_calls("ping").size(), 1u) << "one ping in flight at a time";

    // The page answers after all: the question closes by itself.
    auto held = std::move(app.main()->held_pings);
    // Switched off before the late answer is delivered, so that later pings are not held as well.
    app.main()->stuck = false;
    held.front()();
    EXPECT_EQ(app.calls.back(), "withdraw(Quillmere)");

    // Stuck again, and this time the user reloads.
    app.main()->stuck = true;
    // The late answer reset the count, so a second question again needs the full number of rounds.
    // The withdrawn one stays in the fake's list, which puts the new one at index 1.
    for (int i = 0; i < kUnansweredPings + 1; ++i)
        run_delayed();
    ASSERT_EQ(app.questions.size(), 2u);
    // False stands for the decline button, here "Reload". It only ends the renderer; the reload
    // itself follows once the engine reports the renderer gone, which the test does below.
    app.questions[1].on_answer(false);
    EXPECT_EQ(main_calls("end_renderer").size(), 1u);
    app.calls.clear();
    renderer_gone();
    EXPECT_EQ(main_calls("reload").size(), 1u) << "the shell's own restart reloads at once";
}

// With the window hidden nobody could answer a question, so after the same number of rounds the
// renderer is ended straight away.
TEST_F(Recovery, AStuckHiddenPageIsReloadedWithoutAQuestion)
{
    app.main()->visible = false;
    app.main()->stuck = true;
    LogCapture log;
    for (int i = 0; i < kUnansweredPings + 1; ++i)
        run_delayed();
    EXPECT_TRUE(app.questions.empty());
    EXPECT_EQ(main_calls("end_renderer").size(), 1u);
    EXPECT_TRUE(log.contains(
        "the dashboard has not answered for 15 s while hidden: reloading the dashboard in a new renderer"));
}

TEST_F(Recovery, WakingUpTellsThePageAndReloadsAFailedOneOnceTheHomeAnswers)
{
    app.fake_http.answers = {platform::HttpResponse{200, {}, {}}};
    // Removes the page watch's task, leaving only what the wake-up queues.
    app.delayed.clear();
    handle_wake_up(app, kResumeEvent);
    EXPECT_EQ(app.main()->events.back(), (std::pair<std::string, nlohmann::json>{"quillmere:resume", nullptr}));
    run_delayed();
    EXPECT_TRUE(main_calls("reload").empty()) << "a page that answers, with a home that answers, stays";

    load("https://dash.example.com/", false);
    // Each check of the home takes the next answer: the first fails without network, the second
    // gets a 503 asking for 20 s, and the third succeeds and triggers the reload.
    app.fake_http.answers
        = {std::string("no network"), platform::HttpResponse{503, {}, "20"}, platform::HttpResponse{200, {}, {}}};
    app.calls.clear();
    app.delayed.clear();
    handle_wake_up(app, kOnlineEvent);
    // Compares only the beginning of the address, since the value after desktop-check= is not
    // fixed here. The request is already recorded because the first check runs at once, without a
    // delayed task.
    EXPECT_EQ(app.fake_http.requests.back().url.find("https://dash.example.com/?desktop-check="), 0u);
    ASSERT_EQ(app.delayed.size(), 1u);
    EXPECT_EQ(app.delayed[0].first, home_retry_wait_ms(1, platform::Timings{}));
    run_delayed();
    ASSERT_EQ(app.delayed.size(), 1u);
    EXPECT_EQ(app.delayed[0].first, 20'000) << "Retry-After is longer than the pause";
    run_delayed();
    EXPECT_EQ(main_calls("reload").size(), 1u);
    EXPECT_TRUE(app.delayed.empty()) << "one reload for the event, then nothing";
}

} // namespace
} // namespace quillmere
