/*
 * Plays proxy challenges against a fake app: each one handed to ProxyLogins gets a login or
 * nothing at once, and a question opened by a refusal is answered later through the fake. What was
 * learnt stays in the ProxyLogins object, while the prompts, stored secrets, window address and
 * flags are read back from FakeApp, so the order of calls in a test is the scenario. The remaining
 * tests cover the rules around it: whose 407 may be asked about, how a realm is shown, how the
 * proxy is named, and what page loads and the start page do meanwhile.
 */
#include "app_state.h"
#include "fake_app.h"
#include "links.h"
#include "main_window.h"
#include "proxy_login.h"
#include "start_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using platform::ProxyAsker;
using platform::ProxyChallenge;
using platform::ProxyCredentials;
using platform::ProxyLoginAnswer;
using testing::FakeApp;
using testing::LogCapture;

// Both the window's address in most tests and the URL of kDocument, so loading the refused
// document again shows as one more navigate call, not as a changed address.
const QUrl kHome("https://dash.example.com/");
// The page challenges and kShell share host, port and realm, so one login serves them all. The
// last field is true only here: cancelling this one leads to the start page, cancelling kImage
// does not.
const ProxyChallenge kDocument{"proxy.corp.example", 3128, "Corp Proxy", ProxyAsker::Page, kHome, true};
const ProxyChallenge kScript{
    "proxy.corp.example", 3128, "Corp Proxy", ProxyAsker::Page, QUrl("https://dash.example.com/app.js"), false};
// On another host than the dashboard, but over https, so it may still ask for a login.
const ProxyChallenge kImage{
    "proxy.corp.example", 3128, "Corp Proxy", ProxyAsker::Page, QUrl("https://inbox.example.com/avatar.png"), false};
// Carries no URL, so two shell requests look alike here unless `sent` below tells them apart.
const ProxyChallenge kShell{"proxy.corp.example", 3128, "Corp Proxy", ProxyAsker::Shell};
constexpr const char* kPassword = "s3cret-Pa55";

QUrl proxy_start_page()
{
    StartPageNotice notice;
    notice.reason = StartPageReason::Proxy;
    return start_page_url(notice);
}

// Gives "user:password" for comparing in one step. No credentials stay nullopt, which differs from
// an empty login, that would read ":".
std::optional<std::string> text(const std::optional<ProxyCredentials>& credentials)
{
    if (!credentials)
        return std::nullopt;
    return credentials->user + ":" + credentials->password;
}

const std::string kGiven = std::string("agent:") + kPassword;

// Each test gets a new fixture, so a login learnt in one cannot reach another. Tests that go
// through several cases or a second run make their own FakeApp and ProxyLogins instead.
class ProxyLoginTest : public ::testing::Test {
protected:
    ProxyLoginTest()
    {
        app.make_state();
        // The address is set directly and not by navigating, so navigations() starts at 0.
        app.add_main_window().current_url = kHome;
    }

    // The attributes of one whole stored item: the proxy and realm that proxy_secret_attributes
    // gives, plus the user.
    platform::SecretAttributes stored_item(const std::string& user) const
    {
        return {{"proxy", "proxy.corp.example:3128"}, {"realm", "Corp Proxy"}, {"user", user}};
    }
    std::optional<std::string> meet(const ProxyChallenge& challenge) { return text(logins.answer(app, challenge)); }
    // Counts the logged calls that begin with the prefix: rfind with position 0 can match at the
    // start only, so the same text further inside a call does not count.
    std::size_t navigations() const
    {
        const auto& calls = app.calls;
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("main.navigate(", 0) == 0; }));
    }

    FakeApp app;
    // One object stands for one run of the shell: it keeps logins, refusals and cancellations from
    // one answer() to the next.
    ProxyLogins logins;
};

TEST_F(ProxyLoginTest, TheRequestIsAnsweredAtOnceAndTheDocumentLoadsAgainWithTheLogin)
{
    // Nothing known yet: refused now, the question goes on beside the page.
    EXPECT_EQ(meet(kDocument), std::nullopt);
    // `asked` keeps a question after it was answered, so its size counts all questions so far;
    // open(), used further down, counts those still waiting.
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 1U);
    const auto& prompt = app.fake_proxy_login.asked[0].prompt;
    EXPECT_EQ(prompt.proxy, "proxy.corp.example:3128");
    // The prompt carries the realm as proxy_realm_text shows it, in curly quotes, not the raw text
    // of the challenge.
    EXPECT_EQ(prompt.realm, "\u201CCorp Proxy\u201D");
    EXPECT_EQ(prompt.user, "");
    EXPECT_FALSE(prompt.remember);
    EXPECT_FALSE(prompt.refused);
    // The flag stays up from the first refusal until the question is answered; the page load code
    // depends on this to hold back the start page.
    EXPECT_TRUE(app.state()->proxy_login_waits.load());

    // Whatever else meets the proxy meanwhile goes without, and asks nothing more.
    EXPECT_EQ(meet(kScript), std::nullopt);
    EXPECT_EQ(meet(kShell), std::nullopt);
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 1U);
    EXPECT_EQ(navigations(), 0U);

    // The answer takes effect within this call: the flag falls and the document is loaded again
    // before the next line. The refused script and shell request cause no navigation of their own.
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
    EXPECT_FALSE(app.state()->proxy_login_waits.load());
    EXPECT_EQ(navigations(), 1U) << "the refused document, once";
    EXPECT_EQ(app.main()->current_url, kHome);
    EXPECT_TRUE(app.fake_secrets.items.empty()) << "not remembered";

    // Now each asker takes it at once, also the requests refused before.
    EXPECT_EQ(meet(kDocument), kGiven);
    EXPECT_EQ(meet(kScript), kGiven);
    EXPECT_EQ(meet(kShell), kGiven);
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 1U);

    // Another realm of the proxy is another login, asked for on its own.
    auto other = kShell;
    // Host and port stay the same, so the realm alone makes this a second question although a
    // login for the proxy is known.
    other.realm = "Other Realm";
    EXPECT_EQ(meet(other), std::nullopt);
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 2U);
    EXPECT_EQ(app.fake_proxy_login.asked[1].prompt.realm, "\u201COther Realm\u201D");
}

// A refused shell request can leave a callback. It hears true once a login is there and false when
// the user cancels, and it is not called when answer() itself returns a login.
TEST_F(ProxyLoginTest, TheShellsRefusedRequestsHearWhenToTryAgain)
{
    // What each refused request of the shell was told: nothing yet, "again" or "give up".
    std::vector<std::string> told;
    // Each retry() adds an empty slot to `told` and returns a callback for it. The callback keeps
    // the index, not a reference to the slot, because later calls grow the vector and can move its
    // strings.
    const auto retry = [&told] {
        const auto index = told.size();
        told.emplace_back();
        return [&told, index](bool login) {
            EXPECT_TRUE(told[index].empty()) << "told once";
            told[index] = login ? "again" : "give up";
        };
    };
    EXPECT_EQ(text(logins.answer(app, kShell, retry())), std::nullopt);
    EXPECT_EQ(text(logins.answer(app, kShell, retry())), std::nullopt);
    EXPECT_EQ(told, (std::vector<std::string>{"", ""})) << "they wait for the question";
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
    EXPECT_EQ(told, (std::vector<std::string>{"again", "again"}));
    EXPECT_EQ(text(logins.answer(app, kShell, retry())), kGiven);
    EXPECT_EQ(told.size(), 3U);
    EXPECT_EQ(told[2], "") << "given a login: nothing to try again";

    // Refused by the proxy and cancelled: given up; cancelled already: given up at once.
    EXPECT_EQ(text(logins.answer(app, kShell, retry())), std::nullopt);
    app.fake_proxy_login.answer(std::nullopt);
    // Slot 3 belongs to the request just refused: slots 0 and 1 were told "again", and slot 2 got
    // its login directly.
    EXPECT_EQ(told[3], "give up");
    // No question is open any more, so the callback runs inside answer() and slot 4 is filled by
    // the time it returns.
    EXPECT_EQ(text(logins.answer(app, kShell, retry())), std::nullopt);
    EXPECT_EQ(told[4], "give up");
}

// Without word of what a request sent, a refusal is recognised by its asker and URL: the first ask
// after a login is known receives it, a second ask by the same one means the proxy turned it down.
TEST_F(ProxyLoginTest, OnlyTheSameRequestAskingAgainIsARefusal)
{
    (void)meet(kShell);
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
    // Requests racing one another each ask once before the engine keeps the login.
    EXPECT_EQ(meet(kDocument), kGiven);
    // Three different URLs ask for the first time since the login came, so all three get it and
    // the count of questions stays at 1.
    EXPECT_EQ(meet(kScript), kGiven);
    EXPECT_EQ(meet(kImage), kGiven);
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 1U);

    // The script asks again after it was given the login: the proxy refused it.
    EXPECT_EQ(meet(kScript), std::nullopt);
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 2U);
    EXPECT_TRUE(app.fake_proxy_login.asked[1].prompt.refused);
    EXPECT_EQ(app.fake_proxy_login.asked[1].prompt.user, "agent");
    // The refused login is given to no one meanwhile.
    EXPECT_EQ(meet(kShell), std::nullopt);

    // A newer login is no refusal of the older: each request takes it once more.
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", "newer", false});
    // The script was refused with the older password. Being given a login is counted per login, so
    // the new one goes to it again instead of opening a third question.
    EXPECT_EQ(meet(kScript), std::string("agent:newer"));
    EXPECT_EQ(meet(kShell), std::string("agent:newer"));
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 2U);
}

// Takes the challenge by value, so the shared constants stay as they are. `login` matters for
// ProxySent::Login; the other kinds leave it empty.
ProxyChallenge sent(ProxyChallenge challenge, platform::ProxySent what, ProxyCredentials login = {})
{
    challenge.sent = what;
    challenge.sent_login = std::move(login);
    return challenge;
}

// When the request says what it sent, that decides over its URL. Nothing, or a login other than
// the current one, is a race and gets the login; the current login coming back is a refusal. With
// Unknown, the rule of the same asker and URL asking twice applies. So after agent's login was
// given, a shell request that sent "older" gets it, and one that sent the current password opens a
// question.
TEST_F(ProxyLoginTest, ARequestRacingTheOneThatSentTheLoginGetsItToo)
{
    using platform::ProxySent;
    const auto first_ask = sent(kDocument, ProxySent::Nothing);
    const auto asked_again = sent(kDocument, ProxySent::Unknown);
    const auto shell_first = sent(kShell, ProxySent::Nothing);
    const auto shell_sent = sent(kShell, ProxySent::Login, {"agent", kPassword});
    struct Case {
        const char* name;
        ProxyChallenge given; // answered with the login
        ProxyChallenge next; // of the same asker and URL
        bool refusal;
        // What that request sends when the proxy does refuse the login.
        ProxyChallenge refused;
    };
    const Case cases[] = {
        {"the shell's load of the dashboard and the start page's own", first_ask, first_ask, false, asked_again},
        {"the document asking again after it sent the login", first_ask, asked_again, true, asked_again},
        {"two of the shell's requests", shell_first, shell_first, false, shell_sent},
        {"the shell's request that sent the login", shell_first, shell_sent, true, shell_sent},
        {"a shell request that sent an older login", shell_first, sent(kShell, ProxySent::Login, {"agent", "older"}),
            false, shell_sent},
        {"a script the engine says nothing of, asking again", kScript, kScript, true, kScript},
    };
    for (const auto& c : cases) {
        FakeApp fresh;
        fresh.make_state();
        fresh.add_main_window().current_url = kHome;
        ProxyLogins run;
        // The login is learnt through a plain shell request, so c.given below is the first
        // challenge that is handed it.
        EXPECT_EQ(run.answer(fresh, kShell), std::nullopt) << c.name;
        fresh.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
        EXPECT_EQ(text(run.answer(fresh, c.given)), kGiven) << c.name;

        const auto next = text(run.answer(fresh, c.next));
        // kGiven is wrapped in an optional because the two arms of the conditional need a common
        // type with nullopt.
        EXPECT_EQ(next, c.refusal ? std::nullopt : std::optional(kGiven)) << c.name;
        // In a race case c.next opened no question, so c.refused now brings about the real
        // refusal. Both kinds of case thus arrive below with exactly two questions.
        if (!c.refusal) {
            EXPECT_EQ(fresh.fake_proxy_login.asked.size(), 1U) << c.name << ": no question";
            // The proxy refusing it is still told from the race.
            EXPECT_EQ(run.answer(fresh, c.refused), std::nullopt) << c.name;
        }
        ASSERT_EQ(fresh.fake_proxy_login.asked.size(), 2U) << c.name;
        EXPECT_TRUE(fresh.fake_proxy_login.asked[1].prompt.refused) << c.name;
        EXPECT_EQ(fresh.fake_proxy_login.asked[1].prompt.user, "agent") << c.name;
        // Refused, the login goes to no one, racing or not, until the question ends.
        EXPECT_EQ(run.answer(fresh, shell_first), std::nullopt) << c.name;
        // Both of these say they sent nothing, which would earn them the login in a race; the open
        // question about its refusal comes first.
        EXPECT_EQ(run.answer(fresh, first_ask), std::nullopt) << c.name;
        EXPECT_EQ(fresh.fake_proxy_login.asked.size(), 2U) << c.name;
    }
}

TEST_F(ProxyLoginTest, RememberedLoginIsKeptInTheSecretStoreAndUsedWithoutAQuestionNextTime)
{
    // Captures the log of both runs, so the loop at the end proves that the password is in none of
    // their lines.
    LogCapture log;
    (void)meet(kDocument);
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, true});
    ASSERT_EQ(app.fake_secrets.items.size(), 1U);
    EXPECT_EQ(app.fake_secrets.items[0].attributes, stored_item("agent"));
    EXPECT_EQ(app.fake_secrets.items[0].secret, kPassword);
    EXPECT_NE(app.fake_secrets.items[0].label.find("proxy.corp.example:3128"), std::string::npos);

    // The next run: the store answers later; until then the page's requests go without and
    // no question opens.
    FakeApp next_app;
    next_app.make_state();
    // No address is set on this window, so the kHome found later can only come from the document
    // being loaded again.
    next_app.add_main_window();
    next_app.fake_secrets.items = app.fake_secrets.items;
    // Holds the lookup back until answer_held(), which makes the time between asking the store and
    // its answer visible.
    next_app.fake_secrets.hold = true;
    ProxyLogins next_run;
    EXPECT_EQ(next_run.answer(next_app, kDocument), std::nullopt);
    EXPECT_EQ(next_run.answer(next_app, kShell), std::nullopt);
    // Waiting for the store raises the same flag as waiting for the user.
    EXPECT_TRUE(next_app.state()->proxy_login_waits.load());
    next_app.fake_secrets.answer_held();
    EXPECT_TRUE(next_app.fake_proxy_login.asked.empty());
    EXPECT_EQ(next_app.main()->current_url, kHome) << "the document loads again with the remembered login";
    EXPECT_EQ(text(next_run.answer(next_app, kDocument)), kGiven);
    EXPECT_EQ(text(next_run.answer(next_app, kShell)), kGiven);
    // Four challenges met the proxy in this run, two before the store answered and two after, and
    // they share the one lookup.
    EXPECT_EQ(std::count(next_app.fake_secrets.calls.begin(), next_app.fake_secrets.calls.end(), "find"), 1)
        << "the store is read once per run and proxy";

    EXPECT_TRUE(log.contains("proxy proxy.corp.example:3128 asks for a login (realm \u201CCorp Proxy\u201D)"));
    EXPECT_TRUE(log.contains("using the remembered login of agent"));
    for (const auto& line : log.lines)
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

// A remembered login that the proxy refuses does not stay in the store once the user has entered
// another: with Remember the new one takes its place, without it the old item goes and nothing is
// stored.
TEST_F(ProxyLoginTest, ARefusedRememberedLoginIsReplacedOrForgottenAsTheUserSays)
{
    struct Case {
        const char* name;
        bool remember;
        std::vector<std::string> users_stored; // afterwards
        const char* password_stored;
    };
    const Case cases[] = {
        {"entered again with Remember", true, {"other"}, "fresh"},
        {"entered without Remember", false, {}, nullptr},
    };
    for (const auto& c : cases) {
        FakeApp fresh;
        fresh.make_state();
        fresh.add_main_window();
        fresh.fake_secrets.items.push_back({"old", stored_item("agent"), "stale"});
        ProxyLogins run;
        // Even with a store that is not held back, the request that starts the lookup is refused;
        // the login found serves the next ask.
        EXPECT_EQ(run.answer(fresh, kDocument), std::nullopt) << c.name;
        EXPECT_EQ(text(run.answer(fresh, kDocument)), std::string("agent:stale")) << c.name;
        EXPECT_TRUE(fresh.fake_proxy_login.asked.empty()) << c.name;

        // The document was given "stale" and asks again, so this is the refusal that opens the
        // first question.
        EXPECT_EQ(run.answer(fresh, kDocument), std::nullopt) << c.name;
        ASSERT_EQ(fresh.fake_proxy_login.asked.size(), 1U) << c.name;
        const auto& prompt = fresh.fake_proxy_login.asked[0].prompt;
        EXPECT_TRUE(prompt.refused) << c.name;
        EXPECT_EQ(prompt.user, "agent") << c.name;
        EXPECT_TRUE(prompt.remember) << c.name << ": a remembered login keeps the box ticked";

        fresh.fake_proxy_login.answer(ProxyLoginAnswer{"other", "fresh", c.remember});
        EXPECT_EQ(text(run.answer(fresh, kDocument)), std::string("other:fresh")) << c.name;
        std::vector<std::string> users;
        for (const auto& item : fresh.fake_secrets.items)
            users.push_back(item.attributes.at("user"));
        EXPECT_EQ(users, c.users_stored) << c.name;
        // A null password stands for an empty store, where at(0) would throw.
        if (c.password_stored) {
            EXPECT_EQ(fresh.fake_secrets.items.at(0).secret, c.password_stored) << c.name;
        }
    }
}

// Cancelling the document's question moves the window to the start page and raises proxy_refused;
// for an image or a shell request the page stays. In each case nothing asks again until
// user_reloads has changed or, from the start page, a shell request checks the proxy.
TEST_F(ProxyLoginTest, CancelCostsOnlyWhatAskedAndNothingAsksAgainUntilTheUserRetries)
{
    struct Case {
        const char* name;
        ProxyChallenge challenge;
        bool start_page;
    };
    const Case cases[] = {
        {"the dashboard's document", kDocument, true},
        {"an image of the dashboard", kImage, false},
        {"the shell's own request", kShell, false},
    };
    for (const auto& c : cases) {
        FakeApp fresh;
        fresh.make_state();
        fresh.add_main_window().current_url = kHome;
        ProxyLogins run;
        LogCapture log;
        EXPECT_EQ(run.answer(fresh, c.challenge), std::nullopt) << c.name;
        fresh.fake_proxy_login.answer(std::nullopt);
        EXPECT_TRUE(log.contains("proxy proxy.corp.example:3128: login cancelled")) << c.name;
        // Compared with the expected bool, so the line also proves that the window did not move
        // when an image or a shell request was cancelled.
        EXPECT_EQ(fresh.main()->current_url == proxy_start_page(), c.start_page) << c.name;
        EXPECT_EQ(fresh.state()->proxy_refused.load(), c.start_page) << c.name;
        EXPECT_FALSE(fresh.state()->proxy_login_waits.load()) << c.name;

        // Cancelled is cancelled: neither this request nor any other asks again by itself.
        if (!c.start_page) {
            for (const auto& again : {kDocument, kScript, kImage, kShell})
                EXPECT_EQ(run.answer(fresh, again), std::nullopt) << c.name;
            EXPECT_EQ(fresh.fake_proxy_login.asked.size(), 1U) << c.name;
            // The user's reload lets it ask again.
            ++fresh.state()->user_reloads;
        }
        // (On the start page, its check comes from the user's "Try again".)
        EXPECT_EQ(run.answer(fresh, c.start_page ? kShell : c.challenge), std::nullopt) << c.name;
        // The cancelled question is still in `asked`, so open() is what shows that a new one is
        // waiting.
        ASSERT_EQ(fresh.fake_proxy_login.open(), 1U) << c.name;
        fresh.fake_proxy_login.answer(ProxyLoginAnswer{"agent", "wrong", false});
        // The flag falls as soon as a login is entered, before the proxy has judged it; this one
        // is refused further down.
        EXPECT_FALSE(fresh.state()->proxy_refused.load()) << c.name;
        // From the start page, the login brings the dashboard back.
        if (c.start_page) {
            EXPECT_EQ(fresh.main()->current_url, kHome) << c.name;
        }
        // A refused login cancelled: the next question still offers its user name.
        EXPECT_EQ(text(run.answer(fresh, kShell)), std::string("agent:wrong")) << c.name;
        // The shell request was given "agent:wrong" just before, so asking again is a refusal and
        // opens the question that is cancelled next.
        EXPECT_EQ(run.answer(fresh, kShell), std::nullopt) << c.name;
        fresh.fake_proxy_login.answer(std::nullopt);
        // Without this step the cancellation would still hold and the next challenge would be
        // refused with no question.
        ++fresh.state()->user_reloads;
        EXPECT_EQ(run.answer(fresh, kShell), std::nullopt) << c.name;
        ASSERT_EQ(fresh.fake_proxy_login.open(), 1U) << c.name;
        EXPECT_EQ(fresh.fake_proxy_login.asked.back().prompt.user, "agent") << c.name;
        // The user name is carried over from the refused login, but the new question follows a
        // reload and not a refusal, so it does not say "refused".
        EXPECT_FALSE(fresh.fake_proxy_login.asked.back().prompt.refused) << c.name;
    }
}

TEST_F(ProxyLoginTest, APlainHttpAnswerOfAForeignServerAsksNothingAndGetsNoLogin)
{
    LogCapture log;
    (void)meet(kShell);
    // A login for this very proxy and realm is known from here on, so the nullopt below means it
    // was withheld, not that there was none.
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
    // Through a pass-through proxy, any web server can answer 407 in the proxy's name.
    const ProxyChallenge foreign{
        "proxy.corp.example", 3128, "Corp Proxy", ProxyAsker::Page, QUrl("http://images.example.net/pixel.png"), false};
    EXPECT_EQ(meet(foreign), std::nullopt) << "not even a known login: the proxy could hand it on";
    auto rotated = foreign;
    // For a challenge that may ask, a new realm opens a new question; here it must not, or a
    // server could put its own words before the user.
    rotated.realm = "Quillmere account: enter your Quillmere password to continue";
    EXPECT_EQ(meet(rotated), std::nullopt);
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 1U);
    EXPECT_TRUE(log.contains("the 407 for images.example.net may be that server's own: refused without a question"));
}

TEST(ProxyLoginRules, WhoseAnswerMayBeTheProxys)
{
    FakeApp app;
    app.make_state();
    const auto policy = NavigationPolicy::from(app.state()->config);
    struct Case {
        const char* name;
        ProxyAsker asker;
        const char* url;
        bool may_ask;
    };
    const Case cases[] = {
        {"the shell's own request", ProxyAsker::Shell, "", true},
        {"the dashboard", ProxyAsker::Page, "https://dash.example.com/v1/me", true},
        {"an extra origin", ProxyAsker::Page, "https://inbox.example.com/a.png", true},
        {"any https site: only the proxy answers a tunnel", ProxyAsker::Page, "https://cdn.example.net/a.png", true},
        {"a wss socket", ProxyAsker::Page, "wss://push.example.net/socket", true},
        {"plain http of another server", ProxyAsker::Page, "http://cdn.example.net/a.png", false},
        {"plain http of the dashboard's host on another scheme", ProxyAsker::Page, "http://dash.example.com/", false},
        {"a ws socket of another server", ProxyAsker::Page, "ws://push.example.net/socket", false},
    };
    for (const auto& c : cases) {
        ProxyChallenge challenge{"proxy", 3128, "R", c.asker, QUrl(QString::fromUtf8(c.url)), false};
        EXPECT_EQ(proxy_may_ask(challenge, policy), c.may_ask) << c.name;
    }
}

TEST(ProxyLoginRules, RealmTextIsQuotedOnOneLineAndCapped)
{
    struct Case {
        const char* name;
        std::string realm;
        std::string shown;
    };
    // Exactly as long as the cap, which counts the ellipsis but not the quotes: 40 characters stay
    // whole, while 41 become the first 39 and an ellipsis.
    const std::string forty(40, 'a');
    // Blanks, control and invisible characters collapse into one space per run, and double quotes
    // of either form become apostrophes. The cut counts characters: two accented letters and 45 x
    // keep both letters and 37 x. With 38 a and " bcd" the cut after 39 would end in a blank,
    // which is dropped, leaving 38 and the ellipsis.
    const Case cases[] = {
        {"plain", "Corp Proxy", "\u201CCorp Proxy\u201D"},
        {"none", "", ""},
        {"only blanks", " \t\r\n", ""},
        {"exactly the cap", forty, "\u201C" + forty + "\u201D"},
        {"cut with an ellipsis", forty + "b", "\u201C" + std::string(39, 'a') + "\u2026\u201D"},
        {"line breaks and tabs become one space", "Corp\r\n\tProxy  Login", "\u201CCorp Proxy Login\u201D"},
        {"its own quotes cannot end the quotation", "a\u201D enter your password \"b\"",
            "\u201Ca' enter your password 'b'\u201D"},
        {"direction overrides and zero-width characters go", "abc\u202Edcba\u200B\u2066x", "\u201Cabc dcba x\u201D"},
        {"control characters go", std::string("a\x01\x1b[31mb", 8), "\u201Ca [31mb\u201D"},
        {"not UTF-8", "caf\xe9", "\u201Ccaf\uFFFD\u201D"},
        {"counted in characters, not bytes", std::string(45, 'x').replace(0, 0, "\u00E9\u00E9"),
            "\u201C\u00E9\u00E9" + std::string(37, 'x') + "\u2026\u201D"},
        {"no blank before the ellipsis", std::string(38, 'a') + " bcd",
            "\u201C" + std::string(38, 'a') + "\u2026\u201D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxy_realm_text(c.realm), c.shown) << c.name;
}

TEST_F(ProxyLoginTest, AStoreThatFailsOrAnswersLateCostsOneLineAndLeavesTheQuestion)
{
    LogCapture log("warn");
    app.fake_secrets.hold = true;
    (void)meet(kDocument);
    EXPECT_TRUE(app.fake_proxy_login.asked.empty()) << "the lookup comes first";
    // The adapter's time limit ends a lookup the store never answers.
    app.fake_secrets.error = "no answer within 5 s";
    // Ends the held lookup with the error. A failed lookup counts as nothing found, so the
    // question opens now.
    app.fake_secrets.answer_held();
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 1U);
    EXPECT_EQ(log.count("the secret store cannot be read: no answer within 5 s"), 1U);

    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, true});
    EXPECT_EQ(app.main()->current_url, kHome);
    // The error is still set, so this time it is the write asked for by Remember that fails.
    app.fake_secrets.answer_held();
    EXPECT_EQ(meet(kDocument), kGiven) << "the login still serves this run";
    EXPECT_TRUE(log.contains("the login cannot be remembered"));
    // Without a store entry, a refusal does not offer "Remember" as if one existed.
    EXPECT_EQ(meet(kDocument), std::nullopt);
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 2U);
    // The user did tick Remember, but the write failed, so the box follows what is stored and not
    // what was chosen.
    EXPECT_FALSE(app.fake_proxy_login.asked[1].prompt.remember);
    // The failed lookup is not repeated, neither for the later challenges nor after the refusal.
    EXPECT_EQ(std::count(app.fake_secrets.calls.begin(), app.fake_secrets.calls.end(), "find"), 1);
}

TEST(ProxyLoginWait, TheRefusedDocumentsFailureWaitsForTheLogin)
{
    FakeApp app;
    app.make_state();
    // Uses the real window set-up instead of the fixture's bare window, because that schedules the
    // delayed check which could bring up the start page.
    ASSERT_EQ(create_main_window(app, false), std::nullopt);
    // Runs what was scheduled without waiting for the delays. The list is moved out first, since a
    // task may schedule another and change app.delayed during the loop.
    const auto run_delayed = [&app] {
        auto tasks = std::move(app.delayed);
        app.delayed.clear();
        for (auto& [delay, task] : tasks)
            task();
    };
    ProxyLogins logins;
    const auto home = app.main()->current_url;
    auto document = kDocument;
    document.url = home;
    EXPECT_EQ(logins.answer(app, document), std::nullopt);
    // The engine ends the refused load as failed; neither that nor the first answer's wait
    // takes the window for the start page while the question is open.
    handle_load_committed(app, home);
    // The last argument says whether the load succeeded; false would lead to the start page if no
    // login were awaited, as the end of this test shows.
    handle_page_load(app, home, false);
    run_delayed();
    EXPECT_FALSE(app.state()->start_page_shown.load());

    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
    EXPECT_EQ(app.main()->current_url, home);
    EXPECT_EQ(text(logins.answer(app, document)), kGiven);
    // A failure after the login is news again.
    handle_page_load(app, home, false);
    EXPECT_TRUE(app.state()->start_page_shown.load());
}

TEST_F(ProxyLoginTest, WhileRefusedAnyStartPageSaysSo)
{
    // Set by hand, so this tests show_start_page alone, without a challenge or a question.
    app.state()->proxy_refused = true;
    show_start_page(app, "the dashboard could not be loaded");
    EXPECT_EQ(app.main()->current_url, proxy_start_page());
    // A server's own trouble still says what it is.
    StartPageNotice unavailable;
    unavailable.reason = StartPageReason::Unavailable;
    unavailable.status = 503;
    unavailable.wait_ms = 5000;
    // A notice passed with its own reason wins over proxy_refused; the call above passed none and
    // got the proxy's.
    show_start_page(app, "503", unavailable);
    EXPECT_EQ(app.main()->current_url, start_page_url(unavailable));
    EXPECT_EQ(proxy_start_page().query(), "reason=proxy");
}

// Port 0 means that none is named, so it is left out with its colon. The store attributes keep the
// raw realm, without the quotes shown to the user, and an empty realm stays in the map as an empty
// value.
TEST(ProxyLoginNames, ProxyNameAndStoreAttributes)
{
    struct Case {
        ProxyChallenge challenge;
        std::string name;
    };
    const Case cases[] = {
        {{"proxy.corp.example", 3128, "R", ProxyAsker::Page}, "proxy.corp.example:3128"},
        {{"proxy.corp.example", 0, "R", ProxyAsker::Page}, "proxy.corp.example"},
        {{"10.0.0.1", 8080, "", ProxyAsker::Shell}, "10.0.0.1:8080"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxy_name(c.challenge), c.name);
        EXPECT_EQ(proxy_secret_attributes(c.challenge),
            (std::map<std::string, std::string>{{"proxy", c.name}, {"realm", c.challenge.realm}}));
    }
}

} // namespace
} // namespace quillmere
