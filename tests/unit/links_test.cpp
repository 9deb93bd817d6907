/*
 * Checks which addresses the desktop window may show, which go to the system browser, and how deep
 * links become routes inside the dashboard. Tables pin the pure rules first: navigation by URL and
 * kind, origins, and links to routes. The handler tests then run those rules against a `FakeApp`,
 * which records opened addresses, window state and scripts, while `LogCapture` holds the log
 * lines. The `NavigateTo` tests follow a route through time: it runs as a script at once if a
 * dashboard page is there, and also waits as a pending script until `on_page_ready` reports a
 * dashboard address.
 */
#include "app_state.h"
#include "fake_app.h"
#include "module_state.h"
#include "links.h"
#include "text.h"
#include "url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

using testing::FakeApp;
using testing::LogCapture;

// The result is dereferenced unchecked, so the text must be an absolute URL that parses.
QUrl url(const char* text)
{
    return *parse_absolute_url(text);
}

// The app's origin and one extra. The extra carries a path on purpose: the tables show that other
// paths on that host are allowed too, so only its origin counts.
NavigationPolicy policy()
{
    return NavigationPolicy{url("https://dash.example.com"), {url("https://inbox.example.com/ignored/path")}};
}

using platform::NavigationKind;

// One row of the navigation table: the same address may appear several times with a different
// `kind`, since the verdict depends on both.
struct NavCase {
    const char* url;
    NavigationKind kind;
    bool allowed;
};

// GoogleTest prints a failing parameter with this operator, and the kind is needed to tell rows
// with the same address apart.
std::ostream& operator<<(std::ostream& out, const NavCase& c)
{
    return out << c.url << " (kind " << static_cast<int>(c.kind) << ")";
}

class NavigationTable : public ::testing::TestWithParam<NavCase> { };

TEST_P(NavigationTable, TheWindowsOwnDocument)
{
    // Parsing is asserted first, so a mistyped row fails here instead of passing as a refused
    // address.
    const auto parsed = parse_absolute_url(GetParam().url);
    ASSERT_TRUE(parsed) << GetParam().url;
    EXPECT_EQ(is_allowed_navigation(policy(), *parsed, GetParam().kind), GetParam().allowed) << GetParam();
}

constexpr auto kOther = NavigationKind::Other;
constexpr auto kRedirect = NavigationKind::Redirect;
constexpr auto kShell = NavigationKind::Shell;

INSTANTIATE_TEST_SUITE_P(Table, NavigationTable,
    ::testing::Values(NavCase{"https://dash.example.com/inbox", kOther, true},
        NavCase{"https://dash.example.com:443/inbox", kOther, true}, // default port written out
        NavCase{"HTTPS://DASH.Example.COM/x", kOther, true}, // case
        NavCase{"https://dash.example.com/", kShell, true}, NavCase{"https://dash.example.com/", kRedirect, true},
        NavCase{"http://dash.example.com/", kOther, false}, // other scheme
        NavCase{"https://dash.example.com:8443/", kOther, false}, // other port
        NavCase{"https://eu.dash.example.com/", kOther, false}, // sub-domain not listed
        NavCase{"https://dash.example.com.evil.net/", kOther, false}, // look-alike
        NavCase{"https://dash.example.com@evil.net/", kOther, false}, // userinfo look-alike
        NavCase{"https://inbox.example.com/other", kOther, true}, // extra origin, path ignored
        NavCase{"https://example.com/", kOther, false}, NavCase{"https://example.com/", kShell, false},
        // A blob: document by the origin that made it.
        NavCase{"blob:https://dash.example.com/1234", kOther, true},
        NavCase{"blob:https://inbox.example.com/5678", kOther, true},
        NavCase{"blob:https://DASH.example.com:443/1234", kOther, true},
        NavCase{"blob:https://evil.example.org/1234", kOther, false},
        NavCase{"blob:http://dash.example.com/1234", kOther, false},
        NavCase{"blob:https://dash.example.com.evil.net/1234", kOther, false}, NavCase{"blob:null/1234", kOther, false},
        NavCase{"blob:1234", kOther, false}, NavCase{"blob:blob:https://dash.example.com/1234", kOther, false},
        NavCase{"blob:https://evil.example.org/1234", kShell, false},
        // data: and about: documents belong to whoever asked for them.
        NavCase{"data:text/html,hi", kOther, false}, NavCase{"data:text/html,hi", kShell, false},
        NavCase{"about:blank", kOther, false}, NavCase{"about:srcdoc", kOther, false},
        NavCase{"about:blank", kRedirect, false},
        // The start page only as the shell shows it, whatever its address says.
        NavCase{"app://localhost/index.html", kShell, true},
        NavCase{"app://localhost/index.html?reason=stopped&wait=3000", kShell, true},
        NavCase{"app://localhost/index.html", kOther, false}, NavCase{"app://localhost/index.html", kRedirect, false},
        NavCase{"app://localhost/index.html?wait=2147483647", kOther, false},
        NavCase{"app://localhost/index.html?reason=certificate&issuer=call%20us", kOther, false},
        NavCase{"app://document/1b4e28ba", kShell, false}, // a print window's
        NavCase{"app://elsewhere/index.html", kShell, false}, NavCase{"mailto:someone@example.com", kOther, false},
        NavCase{"tel:+4912345", kOther, false}, NavCase{"file:///etc/passwd", kShell, false},
        NavCase{"ftp://dash.example.com/", kOther, false}, NavCase{"wss://dash.example.com/v1/ws", kOther, false},
        NavCase{"quillmere://inbox", kOther, false}));

// `origins` is compared as a list, so order counts: the app's own origin first, then the extras.
struct OriginsCase {
    const char* name;
    const char* app_url;
    std::vector<const char*> extras;
    std::vector<std::string> origins;
};

std::ostream& operator<<(std::ostream& out, const OriginsCase& c)
{
    return out << c.name;
}

class DashboardOrigins : public ::testing::TestWithParam<OriginsCase> { };

// What the window lets write to the clipboard: each origin as a page names its own, and every
// one of them a dashboard origin by the navigation rule.
TEST_P(DashboardOrigins, AsPagesNameThem)
{
    // The extras are added after construction and in table order, because the expected origins
    // follow that order.
    NavigationPolicy policy{url(GetParam().app_url), {}};
    for (const auto* extra : GetParam().extras)
        policy.extra_origins.push_back(url(extra));
    const auto origins = policy.origins();
    EXPECT_EQ(origins, GetParam().origins);
    // Any path under a listed origin must pass the navigation rule, so the list and `is_dashboard`
    // can't drift apart. `/x` turns the bare origin into an ordinary page address.
    for (const auto& origin : origins)
        EXPECT_TRUE(policy.is_dashboard(url((origin + "/x").c_str()))) << origin;
}

INSTANTIATE_TEST_SUITE_P(Table, DashboardOrigins,
    ::testing::Values(
        OriginsCase{"app and extra", "https://dash.example.com/app/", {"https://inbox.example.com/ignored/path"},
            {"https://dash.example.com", "https://inbox.example.com"}},
        OriginsCase{"port kept", "http://127.0.0.1:8765", {"http://127.0.0.1:8766"},
            {"http://127.0.0.1:8765", "http://127.0.0.1:8766"}},
        OriginsCase{
            "default port dropped, case folded", "HTTPS://Dash.Example.COM:443", {}, {"https://dash.example.com"}},
        OriginsCase{"an extra on the app's origin counts once", "https://dash.example.com",
            {"https://dash.example.com:443/other", "https://DASH.example.com"}, {"https://dash.example.com"}},
        OriginsCase{"IPv6 host in brackets", "http://[::1]:8765/", {}, {"http://[::1]:8765"}},
        OriginsCase{"schemes the rule refuses are left out", "https://dash.example.com",
            {"wss://dash.example.com", "ftp://files.example.com", "data:text/plain,x"}, {"https://dash.example.com"}}));

TEST(OriginRule, HostsCompareByValue)
{
    EXPECT_TRUE(same_origin(url("http://127.0.0.1:8765/"), url("http://127.1:8765/a")));
    EXPECT_TRUE(same_origin(url("http://[::1]/"), url("http://[0:0::1]:80/")));
    EXPECT_TRUE(same_origin(url("http://127.0.0.1/"), url("http://0x7f.0.0.1/")));
    EXPECT_FALSE(same_origin(url("http://localhost:8765/"), url("http://127.0.0.1:8765/")));
    EXPECT_FALSE(same_origin(url("data:text/plain,a"), url("data:text/plain,a"))); // opaque
}

// Eight calls, three of which may reach the system. What is passed on is the parsed form: scheme
// and host in lower case, the root path added, the space written as `%20`, while the mail address
// keeps its case.
TEST(OpenInBrowser, SchemesAndNormalisation)
{
    FakeApp app;
    LogCapture log;
    open_in_browser(app, "HTTPS://Example.COM");
    open_in_browser(app, "mailto:Someone@Example.com");
    open_in_browser(app, "http://example.com/a b");
    open_in_browser(app, "tel:+4912345");
    open_in_browser(app, "javascript:alert(1)");
    open_in_browser(app, "file:///etc/passwd");
    open_in_browser(app, "not a url");
    open_in_browser(app, "-foo");
    // The whole list is compared, so a refused address that was opened as well would fail here.
    EXPECT_EQ(app.opened,
        (std::vector<std::string>{"https://example.com/", "mailto:Someone@Example.com", "http://example.com/a%20b"}));
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::links: open_external: refused scheme tel"));
    EXPECT_TRUE(log.contains("open_external: refused scheme javascript"));
    EXPECT_TRUE(log.contains("open_external: refused scheme file"));
    EXPECT_TRUE(log.contains("open_external: not a URL: not a url"));
    EXPECT_TRUE(log.contains("open_external: not a URL: -foo"));

    // From here on the fake reports a failure to open, which has to end up in the log together
    // with the address.
    app.open_error = "no handler";
    open_in_browser(app, "https://example.com");
    EXPECT_TRUE(log.contains("open_external failed for https://example.com: no handler"));
}

// The return value tells whether the window may go there itself. A false result also hands the
// address to `open_in_browser`, whose own scheme rule still applies: `tel:` is logged as on its
// way to the browser and then refused there.
TEST(NavigationHandler, RefusedNavigationGoesToTheBrowser)
{
    FakeApp app;
    LogCapture log;
    EXPECT_TRUE(handle_navigation(app, policy(), url("https://dash.example.com/inbox")));
    EXPECT_FALSE(handle_navigation(app, policy(), url("https://example.org/page")));
    EXPECT_FALSE(handle_navigation(app, policy(), url("mailto:a@example.org")));
    EXPECT_FALSE(handle_navigation(app, policy(), url("tel:+4912345")));
    EXPECT_EQ(app.opened, (std::vector<std::string>{"https://example.org/page", "mailto:a@example.org"}));
    EXPECT_TRUE(
        log.contains("INFO quillmere_desktop_lib::window: navigation to https://example.org/page → system browser"));
    EXPECT_TRUE(log.contains("navigation to tel:+4912345 → system browser"));
    EXPECT_TRUE(log.contains("open_external: refused scheme tel"));
}

// Another site's document for the web view has nowhere to go outside: it is refused in one line,
// which names neither a data: document's content nor the start page's words.
TEST(NavigationHandler, DocumentsRefusedOnTopGoNowhere)
{
    FakeApp app;
    LogCapture log;
    // Each address is paired with the form the log may show: a data: address is cut to its scheme,
    // the start page loses its query, and the other two appear in full.
    const std::pair<const char*, const char*> cases[] = {
        {"blob:http://127.0.0.1:8767/6f2c", "blob:http://127.0.0.1:8767/6f2c"},
        {"data:text/html,<p>Session expired</p>", "data:"},
        {"about:blank", "about:blank"},
        {"app://localhost/index.html?reason=certificate&issuer=Call%20us", "app://localhost/index.html"},
    };
    for (const auto& [target, logged] : cases) {
        EXPECT_FALSE(handle_navigation(app, policy(), url(target), NavigationKind::Other)) << target;
        // Counting instead of searching makes sure that the refusal is logged once, not repeated
        // by a second layer.
        EXPECT_EQ(
            log.count(format("WARN quillmere_desktop_lib::window: navigation of the window to {} refused", logged)), 1u)
            << target;
    }
    // These addresses must not take the path of other refused navigations, so neither the opening
    // nor its log lines may appear.
    EXPECT_TRUE(app.opened.empty());
    EXPECT_FALSE(log.contains("Session expired"));
    EXPECT_FALSE(log.contains("Call"));
    EXPECT_FALSE(log.contains("system browser"));
    EXPECT_FALSE(log.contains("open_external"));
    // The shell's own showing of it goes through.
    EXPECT_TRUE(
        handle_navigation(app, policy(), url("app://localhost/index.html?reason=stopped"), NavigationKind::Shell));
}

// A frame may show web, blob:, data: and about: documents of any origin, and even the start page.
// Other schemes are refused and passed to `open_in_browser`, where mailto: is opened but skype:
// and smb: are not; each attempt leaves a log line.
TEST(NavigationHandler, FramesShowAnySiteButHandNothingOutsideUnlogged)
{
    FakeApp app;
    LogCapture log;
    const auto frame = platform::NavigationKind::Frame;
    for (const char* allowed : {"https://www.youtube-nocookie.com/embed/x", "http://example.org/", "about:blank",
             "data:text/html,<p>x", "blob:https://dash.example.com/1234", "app://localhost/index.html"})
        EXPECT_TRUE(handle_navigation(app, policy(), url(allowed), frame)) << allowed;
    EXPECT_FALSE(handle_navigation(app, policy(), url("skype:alice?call"), frame));
    EXPECT_FALSE(handle_navigation(app, policy(), url("smb://host/share"), frame));
    EXPECT_FALSE(handle_navigation(app, policy(), url("mailto:a@example.org"), frame));
    // Three addresses were handed over and one was opened, so a page in a frame can't start
    // arbitrary programs through their schemes.
    EXPECT_EQ(app.opened, (std::vector<std::string>{"mailto:a@example.org"}));
    EXPECT_TRUE(log.contains("navigation to skype:alice?call → system browser"));
    EXPECT_TRUE(log.contains("open_external: refused scheme skype"));
    EXPECT_TRUE(log.contains("navigation to smb://host/share → system browser"));
    // The window's own document keeps the dashboard rule.
    EXPECT_FALSE(handle_navigation(app, policy(), url("http://example.org/"), platform::NavigationKind::Other));
}

// One row of the deep link table. A route never equals "open", since routes begin with a slash, so
// the two special values can't clash with real ones.
struct LinkCase {
    const char* link;
    const char* route; // "" = ignored, "open" = show only
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c)
{
    return out << c.link;
}

class DeepLinkTable : public ::testing::TestWithParam<LinkCase> { };

TEST_P(DeepLinkTable, Route)
{
    const auto& c = GetParam();
    const auto action = deep_link_route(c.link);
    // The comparison goes through `string_view` because `==` on two `const char*` would compare
    // addresses, not text.
    if (std::string_view(c.route).empty()) {
        EXPECT_FALSE(action) << c.link << " → " << (action ? action->route : "");
    } else if (std::string_view(c.route) == "open") {
        ASSERT_TRUE(action) << c.link;
        // For a link that only shows the window the route isn't checked: `open_only` is what
        // callers go by.
        EXPECT_TRUE(action->open_only) << c.link;
    } else {
        ASSERT_TRUE(action) << c.link;
        EXPECT_FALSE(action->open_only);
        EXPECT_EQ(action->route, c.route) << c.link;
    }
}

// The first part picks the page and is matched without regard to case, except for `open`:
// `INBOX/42` gives `/inbox/42`, but `OPEN` is ignored. Later parts keep their case, as in `AbC-9`.
// For `settings` the rest of the path moves into the query and the link's own query is dropped:
// `settings/a/b?x=1` gives `/?settings=a/b`. White space around a link is trimmed, but a space,
// `%20` or angle bracket within the path makes the link ignored. A fragment is dropped.
INSTANTIATE_TEST_SUITE_P(Table, DeepLinkTable,
    ::testing::Values(LinkCase{"quillmere://inbox/", "/inbox"}, LinkCase{"quillmere://inbox/42", "/inbox/42"},
        LinkCase{"quillmere://INBOX/42", "/inbox/42"}, LinkCase{"quillmere://customers/AbC-9", "/customers/AbC-9"},
        LinkCase{"quillmere://home/anything", "/"}, LinkCase{"quillmere://home", "/"}, LinkCase{"quillmere:inbox", "/"},
        LinkCase{"quillmere://", "/"}, LinkCase{"quillmere://settings", "/?settings=profile"},
        LinkCase{"quillmere://settings/", "/?settings=profile"},
        LinkCase{"quillmere://settings/notifications", "/?settings=notifications"},
        LinkCase{"quillmere://settings/a/b?x=1", "/?settings=a/b"},
        LinkCase{"quillmere://inbox?tab=mine&x=1", "/inbox?tab=mine&x=1"}, LinkCase{"quillmere://inbox?a&b", "/inbox"},
        LinkCase{"quillmere://inbox?plain", "/inbox?plain"}, LinkCase{"quillmere://inbox?", "/inbox?"},
        LinkCase{"quillmere://inbox/7#frag", "/inbox/7"}, LinkCase{"quillmere://inbox/a%20b", ""},
        LinkCase{"quillmere://inbox/a b", ""}, LinkCase{"quillmere://inbox/<x>", ""},
        LinkCase{"quillmere://open", "open"}, LinkCase{"quillmere://open/anything", "open"},
        LinkCase{"quillmere://OPEN", ""}, LinkCase{"quillmere://Open", ""}, LinkCase{"quillmere://billing", ""},
        LinkCase{"quillmere://open ", "open"}, LinkCase{" quillmere://open\t", "open"},
        LinkCase{"quillmere://open\n", "open"}, LinkCase{"quillmere://OPEN ", ""},
        LinkCase{"quillmere://inbox/42 ", "/inbox/42"}, LinkCase{"quillmere://user@open", "open"},
        LinkCase{"quillmere://messenger/t-1", "/messenger/t-1"}, LinkCase{"quillmere://start", "/start"},
        LinkCase{"quillmere://chatbot/flows", "/chatbot/flows"}, LinkCase{"quillmere://support", "/support"},
        LinkCase{"quillmere://questions/1", "/questions/1"}));

// This only tells a link from other command-line arguments by its scheme, in any case and
// including the `quillmere-beta` one. Whether the link leads anywhere is decided later by
// `deep_link_route`.
TEST(DeepLinkArguments, SchemePrefixTest)
{
    EXPECT_TRUE(is_deep_link_argument("quillmere://inbox/42"));
    EXPECT_TRUE(is_deep_link_argument("QUILLMERE://inbox"));
    EXPECT_TRUE(is_deep_link_argument("quillmere-beta://inbox"));
    EXPECT_FALSE(is_deep_link_argument("--hidden"));
    EXPECT_FALSE(is_deep_link_argument("--notify-trace=/tmp/x"));
    EXPECT_FALSE(is_deep_link_argument("https://dash.example.com/"));
    EXPECT_FALSE(is_deep_link_argument("inbox/42"));
}

// A route begins with exactly one slash. Two would make a browser read the next part as a host, so
// `//evil.net/x` would leave the dashboard.
TEST(Routes, Rule)
{
    EXPECT_TRUE(is_route("/"));
    EXPECT_TRUE(is_route("/inbox?x=1"));
    EXPECT_FALSE(is_route(""));
    EXPECT_FALSE(is_route("inbox"));
    EXPECT_FALSE(is_route("//evil.net/x"));
}

TEST(NavigationScripts, RoutesAreJsonLiterals)
{
    // Holds what could end a script string or element early: a double quote, an apostrophe, a
    // closing script tag and a backslash.
    const auto route = R"(/inbox/"x'</script>\)";
    // The direct script uses the page's own router when there is one and otherwise loads the full
    // address, provided the page carries the desktop marker. Without either it does nothing.
    EXPECT_EQ(direct_navigation_script(url("https://dash.example.com"), "/inbox/42"),
        "(function(){ var b = window.__quillmere; if (b && typeof b.navigate === 'function') { "
        "b.navigate(\"/inbox/42\"); } else if (window.__QUILLMERE_DESKTOP) "
        "window.location.assign(\"https://dash.example.com\" + \"/inbox/42\"); })();");
    // The waiting script looks for the router at once and then every 100 ms. It gives up at the
    // 100th look, after about 9.9 seconds, because `++n < 100` is false by then.
    EXPECT_EQ(waiting_navigation_script("/inbox"),
        "(function(){ var n = 0; (function wait(){ var b = window.__quillmere; if (b && typeof b.navigate === "
        "'function') { b.navigate(\"/inbox\"); } else if (++n < 100) setTimeout(wait, 100); })(); })();");
    const auto script = direct_navigation_script(url("https://dash.example.com"), route);
    EXPECT_NE(script.find(json_string(route)), std::string::npos);
    // The route must appear in its JSON form only; finding the raw text would mean that its quotes
    // and tags had got into the script unescaped.
    EXPECT_EQ(script.find(route), std::string::npos);
}

// Starts from a hidden main window on a dashboard address that has answered but isn't ready yet.
// In this state a navigation both runs directly and is kept for later; single tests change the
// address or the answer to leave it.
class NavigateTo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state has to be made first, as the lines below write into it, and the window has to
        // be added before `main()` can give it an address.
        app.make_state();
        app.add_main_window().visible = false;
        app.main()->current_url = url("https://dash.example.com/");
        // Its document has come; its load has not finished.
        app.state()->dashboard_answered = true;
    }
    // What the page is given to wait for its router: for the dashboard's documents only.
    std::string waiting(std::string_view route)
    {
        // Built from the state's own configuration, so the expected script is limited to the same
        // origins as the one the app builds.
        return dashboard_only_script(NavigationPolicy::from(app.state()->config), waiting_navigation_script(route));
    }
    FakeApp app;
};

// Each navigation runs its direct script at once, but the pending slot holds a single one, so
// `/customers` replaces `/inbox`.
TEST_F(NavigateTo, BeforeTheFirstDashboardLoadOnlyTheLastNavigationWaits)
{
    navigate_to(app, "/inbox");
    navigate_to(app, "/customers");
    EXPECT_TRUE(app.main()->visible);
    EXPECT_TRUE(app.main()->focused);
    // Two navigations, two direct scripts; nothing has been replayed yet.
    ASSERT_EQ(app.main()->scripts.size(), 2u);
    EXPECT_NE(app.main()->scripts[1].find("b.navigate(\"/customers\")"), std::string::npos);
    EXPECT_EQ(state_of<LinkState>(app)->pending_script.get(), waiting("/customers"));

    // A finished load elsewhere (the start page, another origin) leaves it waiting.
    on_page_ready(app, url("app://localhost/index.html"));
    on_page_ready(app, url("https://example.org/"));
    EXPECT_FALSE(app.state()->page_ready);
    EXPECT_EQ(app.main()->scripts.size(), 2u);

    // The first finished dashboard load marks the page ready, runs the pending script as the third
    // one and empties the slot.
    on_page_ready(app, url("https://dash.example.com/"));
    EXPECT_TRUE(app.state()->page_ready);
    ASSERT_EQ(app.main()->scripts.size(), 3u);
    EXPECT_EQ(app.main()->scripts[2], waiting("/customers"));
    EXPECT_FALSE(state_of<LinkState>(app)->pending_script.get());

    // Afterwards only the direct script runs, and nothing is replayed again.
    navigate_to(app, "/support");
    // Four in all: two direct ones, the replay, and the direct one for `/support`. Another
    // finished load adds none, since nothing was pending.
    on_page_ready(app, url("https://dash.example.com/support"));
    EXPECT_EQ(app.main()->scripts.size(), 4u);
    EXPECT_FALSE(state_of<LinkState>(app)->pending_script.get());
}

// On the start page there is no dashboard to run a script in, so the window is shown and the route
// is merely kept. It runs once the dashboard has loaded, and then as the only script.
TEST_F(NavigateTo, TheStartPageIsLeftToOpenTheDashboardItself)
{
    app.main()->current_url = url("app://localhost/index.html");
    navigate_to(app, "/inbox/42");
    EXPECT_TRUE(app.main()->visible);
    EXPECT_TRUE(app.main()->scripts.empty());
    on_page_ready(app, url("https://dash.example.com/"));
    EXPECT_EQ(app.main()->scripts, std::vector<std::string>{waiting("/inbox/42")});
}

TEST_F(NavigateTo, ADashboardLoadStillWithoutAnswerIsLeftToFinish)
{
    // The first load, straight to the dashboard, has had no answer: there is no page to run in.
    app.state()->dashboard_answered = false;
    // The address is already the dashboard's here, so it is `dashboard_answered` that holds the
    // direct script back; the route still isn't lost.
    navigate_to(app, "/inbox/42");
    EXPECT_TRUE(app.main()->scripts.empty());
    on_page_ready(app, url("https://dash.example.com/"));
    EXPECT_EQ(app.main()->scripts, std::vector<std::string>{waiting("/inbox/42")});
}

// The home address ends in exactly one slash, whether the configured one has none, one or two, and
// a path such as `/app/` is kept.
TEST(DashboardHome, OneTrailingSlash)
{
    for (const auto& [app_url, home] : std::initializer_list<std::pair<const char*, const char*>>{
             {"https://dash.example.com", "https://dash.example.com/"},
             {"https://dash.example.com/", "https://dash.example.com/"},
             {"https://dash.example.com//", "https://dash.example.com/"},
             {"http://127.0.0.1:8765", "http://127.0.0.1:8765/"},
             {"https://example.com/app/", "https://example.com/app/"}})
        EXPECT_EQ(dashboard_home(url(app_url)).toString().toStdString(), home) << app_url;
}

// The route is checked before anything else happens: a refused one must not even bring the window
// to the front.
TEST_F(NavigateTo, RefusedRoutesTouchNothing)
{
    LogCapture log;
    for (const char* route : {"", "inbox", "//evil.net/x"})
        navigate_to(app, route);
    EXPECT_FALSE(app.main()->visible);
    EXPECT_TRUE(app.main()->scripts.empty());
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::links: navigate: refused inbox"));
    EXPECT_TRUE(log.contains("navigate: refused //evil.net/x"));
}

// A link with a route shows the window and runs one script, an unknown one is only logged, and
// `open` shows the window without running anything.
TEST_F(NavigateTo, DeepLinksLogOnceAndNavigate)
{
    LogCapture log;
    handle_deep_link(app, "quillmere://inbox/42");
    EXPECT_EQ(log.count("deep link quillmere://inbox/42 → /inbox/42"), 1u);
    EXPECT_EQ(app.main()->scripts.size(), 1u);

    handle_deep_link(app, "quillmere://billing");
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::links: deep link ignored: quillmere://billing"));

    // The first link has already shown the window, so it is hidden again to prove that `open`
    // brings it back by itself.
    app.main()->visible = false;
    handle_deep_link(app, "quillmere://open");
    EXPECT_TRUE(app.main()->visible);
    // Still the one script from the first link: neither the ignored link nor `open` has added
    // another.
    EXPECT_EQ(app.main()->scripts.size(), 1u);
}

} // namespace
} // namespace quillmere
