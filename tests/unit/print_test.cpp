/*
 * Checks the window that print_html() opens, called directly or as a command: what it shows, where
 * it may go, when it prints and how it ends. The fake app queues delayed tasks instead of running
 * them, so a test decides when they run and can replace the window in between. Results are read
 * from the fake's recorded calls, opened addresses, page events and log.
 */
#include "app_state.h"
#include "bridge.h"
#include "commands.h"
#include "fake_app.h"
#include "links.h"
#include "ports/shell_urls.h"
#include "print.h"
#include "main_window.h"

#include <gtest/gtest.h>

#include <set>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::FakeWindow;

class Print : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.make_state();
        app.add_main_window();
    }
    // Null when no print window is open. Each print_html() replaces the window, so a pointer taken
    // before such a call must not be used after it.
    FakeWindow* print_window() { return static_cast<FakeWindow*>(app.window(kPrintLabel)); }
    // Runs the delayed tasks queued so far.
    void run_delayed()
    {
        // Takes the queue over first, so that a task may queue another without disturbing the
        // loop; clear() is there because a moved-from container holds unspecified content.
        auto tasks = std::move(app.delayed);
        app.delayed.clear();
        for (auto& [delay, task] : tasks) {
            EXPECT_EQ(delay, 400);
            task();
        }
    }
    FakeApp app;
};

TEST_F(Print, WindowShowsTheHtmlUnderItsTitle)
{
    struct Case {
        nlohmann::json args;
        const char* title;
    };
    // A missing title and a null one both become "Print", but an empty string is kept as given.
    const Case cases[] = {
        {{{"html", "<h1>Invoice 7 \u2013 M\u00e4rz</h1>"}, {"title", "Invoice 7"}}, "Invoice 7"},
        {{{"html", "<p>x</p>"}}, "Print"},
        {{{"html", "<p>x</p>"}, {"title", ""}}, ""},
        {{{"html", "<p>x</p>"}, {"title", nullptr}}, "Print"},
        // Past the engine's 2 MB limit for a URL.
        {{{"html", "<p>" + std::string(3'000'000, 'x') + "</p><p id=end>end</p>"}, {"title", "Big"}}, "Big"},
    };
    std::set<QUrl> urls;
    for (const auto& c : cases) {
        const auto reply = app.command("print_html", c.args);
        ASSERT_TRUE(reply && reply->ok) << c.args;
        EXPECT_TRUE(reply->value.is_null());
        auto* window = print_window();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->options.title, c.title);
        EXPECT_EQ(window->options.width, 640);
        EXPECT_EQ(window->options.height, 820);
        EXPECT_TRUE(window->options.visible);
        EXPECT_TRUE(window->options.init_scripts.empty());
        // The window serves the document itself, under a short address of its own.
        EXPECT_EQ(window->options.html, c.args["html"].get<std::string>());
        const auto& url = window->options.url;
        EXPECT_TRUE(platform::is_window_document(url)) << url.toString().toStdString();
        EXPECT_LT(url.toString().size(), 100);
        urls.insert(url);
    }
    EXPECT_EQ(urls.size(), std::size(cases)) << "a fresh address for each document";
    // Four closes for five documents: the first call finds no window to replace.
    EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "close_window(print)"), 4)
        << "each call replaces the window before";

    // From here on the fake fails to create windows, and its text must come back as the command's
    // error.
    app.create_error = "no display";
    const auto reply = app.command("print_html", {{"html", "x"}});
    ASSERT_TRUE(reply && !reply->ok);
    EXPECT_EQ(reply->error, "no display");
    EXPECT_FALSE(app.command("print_html", {{"title", "t"}})->ok);
}

TEST_F(Print, OnlyTheDocumentItselfAndNoExtras)
{
    // print_html() returns an error on failure, so a false result means that the window opened.
    ASSERT_FALSE(print_html(app, "<a href='https://dash.example.com/'>x</a>", std::nullopt));
    const auto& handlers = print_window()->handlers;
    const auto document = print_window()->options.url;
    EXPECT_TRUE(handlers.on_navigation(document, platform::NavigationKind::Other));
    for (const char* url : {"https://dash.example.com/", "app://localhost/index.html", "app://document/other",
             "data:text/html,<p>other", "javascript:alert(1)"})
        EXPECT_FALSE(handlers.on_navigation(QUrl(url), platform::NavigationKind::Other)) << url;
    // Nor is it the start page anywhere else: no bridge for it even in the main window, which
    // does not go there either.
    const auto config = FakeApp::example_config();
    EXPECT_FALSE(is_call_permitted(config.capability, CallOrigin{"main", true, document}));
    EXPECT_FALSE(is_allowed_navigation(NavigationPolicy{QUrl("https://dash.example.com"), {}}, document));
    EXPECT_FALSE(handlers.on_navigation(QUrl("https://dash.example.com/"), platform::NavigationKind::Redirect));
    // A frame of the document may load a web page, never hand a URL to another program.
    EXPECT_TRUE(handlers.on_navigation(QUrl("https://maps.example.org/embed"), platform::NavigationKind::Frame));
    for (const char* url : {"mailto:a@example.org", "skype:alice?call", "file:///etc/passwd"})
        EXPECT_FALSE(handlers.on_navigation(QUrl(url), platform::NavigationKind::Frame)) << url;
    handlers.on_new_window(QUrl("https://dash.example.com/"));
    EXPECT_TRUE(app.opened.empty()) << "nothing handed to the browser either";
    EXPECT_FALSE(handlers.on_download) << "the print window downloads nothing";
    EXPECT_FALSE(handlers.on_zoom_step);
}

TEST_F(Print, DialogOpensOnceAfterTheLoad)
{
    ASSERT_FALSE(print_html(app, "<p>1</p>", "one"));
    auto* first = print_window();
    // The second argument tells whether the load succeeded. Two successful loads in a row must
    // queue a single task, or the dialog would open twice.
    first->handlers.on_page_load(first->options.url, false);
    EXPECT_TRUE(app.delayed.empty()) << "an error page is not printed";
    first->handlers.on_page_load(first->options.url, true);
    first->handlers.on_page_load(first->options.url, true);
    ASSERT_EQ(app.delayed.size(), 1u);
    run_delayed();
    EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "print.print"), 1);

    // Replaced within the delay: the old window's timer prints nothing; the new one prints once loaded.
    ASSERT_FALSE(print_html(app, "<p>2</p>", "two"));
    // The second window's task is already queued when the third window takes its place. The count
    // stays at 1, from the first window, because the third has not loaded yet.
    auto* second = print_window();
    second->handlers.on_page_load(second->options.url, true);
    ASSERT_FALSE(print_html(app, "<p>3</p>", "three"));
    run_delayed();
    EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "print.print"), 1);

    auto* third = print_window();
    third->print_error = "the printer is out of paper";
    third->handlers.on_page_load(third->options.url, true);
    // Capture starts before the queue runs, as the print and its failure happen inside the delayed
    // task.
    testing::LogCapture log;
    run_delayed();
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::commands: print failed: the printer is out of paper"));
}

TEST_F(Print, ClosingThePrintWindowDestroysIt)
{
    ASSERT_FALSE(print_html(app, "<p>1</p>", std::nullopt));
    ASSERT_TRUE(print_window());
    // Asking to close must end this window at once, without any queued task having to run.
    handle_window_event(app, *print_window(), {platform::WindowEventKind::CloseRequested});
    EXPECT_FALSE(print_window());
    EXPECT_TRUE(app.window("main")) << "the main window stays";
}

TEST_F(Print, ALostRendererClosesTheWindowAndTellsThePage)
{
    ASSERT_FALSE(print_html(app, "<p>1</p>", "one"));
    print_window()->handlers.on_renderer_gone({platform::RendererEnd::Crashed, 11});
    ASSERT_TRUE(print_window()) << "not from inside the page's own signal";
    // Unlike run_delayed(), this loop makes no demand on the delay.
    auto tasks = std::move(app.delayed);
    app.delayed.clear();
    for (auto& [delay, task] : tasks)
        task();
    EXPECT_FALSE(print_window());
    ASSERT_FALSE(app.main()->events.empty());
    EXPECT_EQ(app.main()->events.back(),
        (std::pair<std::string, nlohmann::json>{
            "quillmere:print-failed", {{"error", "the print window stopped unexpectedly"}}}));

    // A newer print window is not closed by its predecessor's late loss.
    ASSERT_FALSE(print_html(app, "<p>2</p>", "two"));
    // A copy, not a reference: the next print_html() replaces the window that owns this handler,
    // and the call below comes after that.
    const auto lost = print_window()->handlers.on_renderer_gone;
    ASSERT_FALSE(print_html(app, "<p>3</p>", "three"));
    lost({platform::RendererEnd::Killed, 9});
    tasks = std::move(app.delayed);
    app.delayed.clear();
    for (auto& [delay, task] : tasks)
        task();
    // The late loss concerns the second window, so after the queue has run the third must still be
    // open under its own title.
    ASSERT_TRUE(print_window());
    EXPECT_EQ(print_window()->options.title, "three");
}

} // namespace
} // namespace quillmere
