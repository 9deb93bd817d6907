#include "fake_app.h"
#include "module_state.h"
#include "shared/json_file.h"
#include "app_state.h"
#include "trace.h"
#include "links.h"
#include "main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>

namespace quillmere {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

class MainWindow : public ::testing::Test {
protected:
    MainWindow() : app(FakeApp::example_config(), dir.path()) { }
    void SetUp() override { app.make_state(); }

    void write_settings(const std::string& text) { std::ofstream(dir.path() + "/settings.json") << text; }
    json settings() { return platform::read_json_object(dir.path() + "/settings.json"); }

    // Must stay declared before `app`: members are built in declaration order, and the constructor
    // passes `dir.path()` to the app. It is also destroyed after the app.
    TempDir dir;
    FakeApp app;
};

TEST_F(MainWindow, IsCreatedOnTheDashboardWithTheBootstrap)
{
    ASSERT_FALSE(create_main_window(app, false));
    const auto& options = app.main()->options;
    EXPECT_EQ(options.label, "main");
    EXPECT_EQ(options.url.toString().toStdString(), "https://dash.example.com/");
    EXPECT_FALSE(options.error_pages);
    EXPECT_EQ(options.title, "Quillmere");
    EXPECT_EQ(std::make_pair(options.width, options.height), std::make_pair(1280, 820));
    EXPECT_EQ(std::make_pair(options.min_width, options.min_height), std::make_pair(1024, 680));
    EXPECT_TRUE(options.visible);
    // Script of the dashboard's own frames writes the clipboard; of no other site's.
    EXPECT_EQ(
        options.clipboard_origins, (std::vector<std::string>{"https://dash.example.com", "https://inbox.example.com"}));
    // The bootstrap, then (the unit tests trace) the page-side recorder.
    ASSERT_EQ(options.init_scripts.size(), 2u);
    EXPECT_NE(options.init_scripts[0].find("window.__QUILLMERE_DESKTOP = {"), std::string::npos);
    EXPECT_EQ(options.init_scripts[1], trace::page_script());
    EXPECT_NE(options.init_scripts[1].find("__quillmereProbe"), std::string::npos);
}

TEST_F(MainWindow, HiddenStartAndCreationFailure)
{
    ASSERT_FALSE(create_main_window(app, true));
    EXPECT_FALSE(app.main()->options.visible);

    // A second app with its own state, so that the failure does not meet the window already
    // created above. The error text must come back to the caller unchanged.
    FakeApp failing(FakeApp::example_config(), dir.path());
    failing.make_state();
    failing.create_error = "no display";
    EXPECT_EQ(create_main_window(failing, false), std::optional<std::string>("no display"));
}

TEST_F(MainWindow, StoredZoomIsUsedOnlyWithinLimits)
{
    // Both limits are inclusive: 0.5 and 3.0 are kept. A stored value outside them is not clamped
    // but replaced by 1.0, so 3.5 gives 1.0 and not 3.0. A wrong type, a non-object, truncated
    // JSON and a missing key end at the same default.
    const std::pair<const char*, double> cases[] = {{R"({"zoom":1.5})", 1.5}, {R"({"zoom":0.5})", 0.5},
        {R"({"zoom":3.0})", 3.0}, {R"({"zoom":0.4})", 1.0}, {R"({"zoom":3.5})", 1.0}, {R"({"zoom":"2"})", 1.0},
        {R"({"zoom":null})", 1.0}, {R"([1,2])", 1.0}, {R"({"zoom":)", 1.0}, {R"({})", 1.0}};
    for (const auto& [text, expected] : cases) {
        write_settings(text);
        EXPECT_EQ(stored_zoom_or_default(app), expected) << text;
    }
    // The file still holds the last case's `{}`; this covers a store that cannot be used at all.
    app.store_fails = true;
    EXPECT_EQ(stored_zoom_or_default(app), 1.0);
}

TEST_F(MainWindow, SetZoomClampsAppliesAndStores)
{
    // An unrelated key is put in first, to show below that storing the zoom keeps the other
    // settings.
    write_settings(R"({"closeHint":true})");
    ASSERT_FALSE(create_main_window(app, false));
    // About 3.05 is requested, which is cut to the upper limit 3.0; the request for about 0.45
    // further down is raised to 0.5. Unlike a bad stored value, a request out of range ends at the
    // nearest limit.
    set_zoom(app, 2.95 + 0.1);
    EXPECT_EQ(current_zoom(app), 3.0);
    EXPECT_EQ(app.main()->zoom, 3.0);
    set_zoom(app, 0.55 - 0.1);
    EXPECT_EQ(current_zoom(app), 0.5);
    // This is what 1.0 + 0.1 + 0.1 gives in binary floating point. It must be stored as it is,
    // without rounding to 1.2.
    set_zoom(app, 1.2000000000000002);
    EXPECT_EQ(settings(), json::parse(R"({"closeHint":true,"zoom":1.2000000000000002})"));

    app.store_fails = true; // not persisted, still applied
    set_zoom(app, 2.0);
    EXPECT_EQ(current_zoom(app), 2.0);
    // The file keeps the last value that could be stored while the running window is already at
    // 2.0.
    EXPECT_EQ(settings().at("zoom"), 1.2000000000000002);
}

TEST_F(MainWindow, PageLoadReappliesZoomAndRunsTheReadinessStep)
{
    write_settings(R"({"zoom":1.5})");
    ASSERT_FALSE(create_main_window(app, false));
    EXPECT_EQ(app.main()->zoom, 1.0); // not applied before the first load
    // The start page counts as a load for the zoom but not for readiness, which needs the
    // dashboard.
    app.main()->handlers.on_page_load(QUrl("app://localhost/index.html"), true);
    EXPECT_EQ(app.main()->zoom, 1.5);
    EXPECT_FALSE(app.state()->page_ready);
    // Puts the fake webview back to 1.0; otherwise the next check would pass on the zoom left from
    // the previous load.
    app.main()->set_zoom(1.0);
    // A failed load still gets the zoom, since an error page is shown in the same view, but it
    // must not set `page_ready`.
    app.main()->handlers.on_page_load(QUrl("https://dash.example.com/"), false); // error page
    EXPECT_EQ(app.main()->zoom, 1.5);
    EXPECT_FALSE(app.state()->page_ready);
    app.main()->handlers.on_page_load(QUrl("https://dash.example.com/"), true);
    EXPECT_TRUE(app.state()->page_ready);
}

TEST_F(MainWindow, ErrorPagesOnlyOnceADashboardHasLoaded)
{
    ASSERT_FALSE(create_main_window(app, false));
    auto& handlers = app.main()->handlers;
    // Neither a failed dashboard load nor a successful start page may switch error pages on; the
    // first successful dashboard load does.
    handlers.on_page_load(QUrl("https://dash.example.com/"), false);
    handlers.on_page_load(QUrl("app://localhost/index.html"), true);
    EXPECT_FALSE(app.main()->error_pages);
    handlers.on_page_load(QUrl("https://dash.example.com/"), true);
    EXPECT_TRUE(app.main()->error_pages);
    // Forgets the call that switched error pages on, so the count below sees just what the second
    // dashboard load does.
    app.calls.clear();
    handlers.on_page_load(QUrl("https://dash.example.com/inbox"), true);
    EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "main.error_pages(true)"), 0) << "set once";
}

// The first load goes straight to the dashboard; without an answer in time the start page
// takes over the wait, once, unless it already has.
TEST_F(MainWindow, AFirstLoadWithoutAnswerHandsTheWaitToTheStartPage)
{
    const QUrl start("app://localhost/index.html");
    const QUrl dashboard("https://dash.example.com/");
    struct Case {
        const char* name;
        std::function<void(platform::WindowHandlers&)> before;
        bool ends_on_start_page;
        bool by_timer;
    };
    const std::vector<Case> cases{
        {"no answer", [](platform::WindowHandlers&) {}, true, true},
        {"answered, still loading", [&](platform::WindowHandlers& h) { h.on_load_committed(dashboard); }, false, false},
        {"a document from elsewhere is no answer",
            [&](platform::WindowHandlers& h) { h.on_load_committed(QUrl("https://elsewhere.example.org/")); }, true,
            true},
        {"the load failed first",
            [&](platform::WindowHandlers& h) {
                h.on_page_load(dashboard, false);
                h.on_network_error(dashboard);
            },
            true, false},
    };
    for (const auto& c : cases) {
        FakeApp fresh(FakeApp::example_config(), dir.path());
        fresh.make_state();
        ASSERT_FALSE(create_main_window(fresh, false));
        ASSERT_EQ(fresh.delayed.size(), 1u) << c.name;
        EXPECT_EQ(fresh.delayed[0].first, 3000);
        LogCapture log;
        c.before(fresh.main()->handlers);
        fresh.delayed[0].second();
        EXPECT_EQ(fresh.main()->current_url == start, c.ends_on_start_page) << c.name;
        EXPECT_EQ(log.contains("WARN quillmere_desktop_lib::window: https://dash.example.com/ has not answered "
                               "within 3 s: showing the start page until the dashboard answers"),
            c.by_timer)
            << c.name;
        // Whichever came first, the start page is asked for once.
        EXPECT_EQ(log.count("showing the start page"), c.ends_on_start_page ? 1u : 0u) << c.name;
    }
}

TEST_F(MainWindow, NetworkFailureGoesBackToTheStartPage)
{
    ASSERT_FALSE(create_main_window(app, false));
    app.main()->handlers.on_page_load(QUrl("https://dash.example.com/inbox"), true);
    testing::LogCapture log;
    app.main()->handlers.on_page_load(QUrl("https://dash.example.com/inbox"), false);
    app.main()->handlers.on_network_error(QUrl("https://dash.example.com/inbox"));
    EXPECT_EQ(app.main()->current_url, QUrl("app://localhost/index.html"));
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::window: https://dash.example.com/inbox could not be loaded: "
                             "showing the start page until the dashboard answers"));
    EXPECT_TRUE(state_of<MainWindowState>(app)->dashboard_shown) << "a failed load now shows what went wrong";
}

// What is known of a document's router goes with the document: routes and replies then wait
// for the next dashboard page instead of reaching whatever replaced it.
TEST_F(MainWindow, ADocumentChangeForgetsTheDashboard)
{
    ASSERT_FALSE(create_main_window(app, false));
    auto& handlers = app.main()->handlers;
    const QUrl dashboard("https://dash.example.com/");
    handlers.on_load_committed(dashboard);
    handlers.on_page_load(dashboard, true);
    ASSERT_TRUE(app.state()->page_ready);
    ASSERT_TRUE(app.state()->replies.with([](ReplyQueue& queue) { return queue.ready(); }));

    // A load that ends without a document of its own (a download, a refused redirect) changes nothing.
    handlers.on_load_started();
    handlers.on_page_load(QUrl("https://dash.example.com/files/report.pdf"), false);
    EXPECT_TRUE(app.state()->page_ready);
    EXPECT_TRUE(app.state()->replies.with([](ReplyQueue& queue) { return queue.ready(); }));

    for (const char* next : {"blob:https://dash.example.com/77", "https://dash.example.com/inbox"}) {
        handlers.on_load_started();
        handlers.on_load_committed(QUrl(next));
        EXPECT_FALSE(app.state()->page_ready) << next;
        EXPECT_FALSE(app.state()->replies.with([](ReplyQueue& queue) { return queue.ready(); })) << next;
        app.main()->scripts.clear();
        navigate_to(app, "/inbox/4242");
        EXPECT_TRUE(state_of<LinkState>(app)->pending_script.get()) << "waits for the next dashboard page: " << next;
        // Whatever runs meanwhile runs only in a document of the dashboard's origins.
        for (const auto& script : app.main()->scripts)
            EXPECT_EQ(script.rfind("if ((function(o){ return o === \"https://dash.example.com\"", 0), 0u) << script;
    }
    handlers.on_page_load(QUrl("https://dash.example.com/inbox"), true);
    EXPECT_TRUE(app.state()->page_ready);
    EXPECT_FALSE(state_of<LinkState>(app)->pending_script.get()) << "replayed";
}

TEST_F(MainWindow, FirstCloseExplainsThenHidesLaterClosesHideAtOnce)
{
    ASSERT_FALSE(create_main_window(app, false));
    auto& window = *app.main();
    handle_window_event(app, window, {platform::WindowEventKind::CloseRequested});
    // Stops the test here if no dialog was opened, since the next line refers to the first one.
    ASSERT_EQ(app.dialogs.size(), 1u);
    const auto& dialog = app.dialogs[0];
    EXPECT_EQ(dialog.kind, platform::DialogKind::Info);
    EXPECT_EQ(dialog.title, "Quillmere keeps running");
    EXPECT_EQ(dialog.button, "Got it");
    EXPECT_EQ(dialog.text,
        "Quillmere keeps running in the system tray so you hear about customers who want a person. Click the "
        "Quillmere icon to open the window again, or choose Quit to stop it.");
    EXPECT_TRUE(window.visible); // stays while the explanation is on screen
    // The hint is recorded as soon as the dialog is opened, before anyone dismisses it.
    EXPECT_EQ(settings().at("closeHint"), true);
    // Dismissing the dialog is what finally hides the window and its page.
    dialog.on_dismissed();
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.webview_visible);

    show_main(app);
    // With `closeHint` stored, the second close hides at once: the dialog count stays at 1.
    // Closing never asks the app to exit.
    handle_window_event(app, window, {platform::WindowEventKind::CloseRequested});
    EXPECT_EQ(app.dialogs.size(), 1u);
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(app.exit_code);
}

TEST_F(MainWindow, WithoutAStoreEveryCloseExplainsAgain)
{
    ASSERT_FALSE(create_main_window(app, false));
    // Whether the hint was shown can be neither stored nor read back, so each close opens the
    // dialog again. Neither dialog is dismissed here, so the window stays visible.
    app.store_fails = true;
    handle_window_event(app, *app.main(), {platform::WindowEventKind::CloseRequested});
    handle_window_event(app, *app.main(), {platform::WindowEventKind::CloseRequested});
    EXPECT_EQ(app.dialogs.size(), 2u);
    EXPECT_TRUE(app.main()->visible);
}

TEST_F(MainWindow, PageVisibilityFollowsTheWindow)
{
    ASSERT_FALSE(create_main_window(app, false));
    auto& window = *app.main();
    window.minimized = true;
    handle_window_event(app, window, {platform::WindowEventKind::Resized});
    EXPECT_FALSE(window.webview_visible);
    window.minimized = false;
    handle_window_event(app, window, {platform::WindowEventKind::Resized});
    EXPECT_TRUE(window.webview_visible);
    // The page is visible only while the window is both shown and not minimized. Here it is not
    // minimized but hidden, which is enough to hide the page.
    window.visible = false;
    handle_window_event(app, window, {platform::WindowEventKind::Resized});
    EXPECT_FALSE(window.webview_visible);

    // Other windows are none of this handler's business.
    platform::WindowOptions other;
    other.label = "print";
    ASSERT_FALSE(app.create_window(other, {}));
    auto& print = static_cast<testing::FakeWindow&>(*app.window("print"));
    print.minimized = true;
    // A minimized main window would hide its page on this event; this one must keep it.
    handle_window_event(app, print, {platform::WindowEventKind::Resized});
    EXPECT_TRUE(print.webview_visible);
    handle_window_event(app, print, {platform::WindowEventKind::CloseRequested});
    // Closing really removes this window, so it is looked up by label again; `print` must not be
    // used from here on.
    EXPECT_EQ(app.window("print"), nullptr);
    EXPECT_TRUE(app.dialogs.empty());
}

TEST_F(MainWindow, ShowMainOrder)
{
    ASSERT_FALSE(create_main_window(app, true));
    app.main()->minimized = true;
    app.calls.clear();
    show_main(app);
    EXPECT_EQ(app.calls,
        (std::vector<std::string>{"main.webview_visible(true)", "main.show", "main.unminimize", "main.set_focus"}));
}

TEST_F(MainWindow, TestWindowSwitch)
{
    LogCapture log;
    testing::TraceTail tail;
    apply_test_window(app, "front"); // no window yet: nothing
    EXPECT_TRUE(app.calls.empty());
    ASSERT_FALSE(create_main_window(app, true));
    apply_test_window(app, "front");
    EXPECT_TRUE(app.main()->visible);
    apply_test_window(app, "minimized");
    EXPECT_TRUE(app.main()->minimized);
    apply_test_window(app, "closed");
    EXPECT_FALSE(app.main()->visible);
    apply_test_window(app, "sideways");
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::window: --test-window: unknown state sideways"));
    // Each known state after its own show or hide; nothing for an unknown one or without a window.
    std::vector<std::string> events;
    for (const auto& line : tail.lines()) {
        const auto value = nlohmann::json::parse(line);
        events.push_back(
            value["ev"].get<std::string>() + (value.contains("state") ? " " + value["state"].get<std::string>() : ""));
    }
    EXPECT_EQ(events,
        (std::vector<std::string>{
            "window.show", "window.test front", "window.test minimized", "window.hide", "window.test closed"}));
}

TEST_F(MainWindow, FocusChangesAreTraced)
{
    ASSERT_FALSE(create_main_window(app, false));
    // Opened after creation, so that exactly the two focus events sent below are counted.
    testing::TraceTail tail;
    handle_window_event(app, *app.main(), {platform::WindowEventKind::FocusChanged, true});
    handle_window_event(app, *app.main(), {platform::WindowEventKind::FocusChanged, false});
    const auto events = tail.events("window.focus");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["focused"], true);
    EXPECT_EQ(events[1]["focused"], false);
    EXPECT_EQ(events[0]["src"], "shell");
}

} // namespace
} // namespace quillmere
