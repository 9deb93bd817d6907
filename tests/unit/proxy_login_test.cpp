/*
 * Checks how ProxyLogins answers proxy challenges from the page and from the shell's own requests.
 * A challenge is met with a login already known for that proxy and realm, from this run or from
 * the secret store, or else with a question to the user that later challenges join. When an asker
 * that was already given a login asks again, the login counts as refused and the question returns.
 * The answer goes to the waiting reply callbacks, to the store if it is to be remembered, and into
 * proxy_refused, which decides what the start page says. FakeApp stands in for the dialog, the
 * store and the timers.
 */
#include "app_state.h"
#include "fake_app.h"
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

// Differs from kShell in the asker alone, so both stand for the same login.
const ProxyChallenge kPage{"proxy.corp.example", 3128, "Corp Proxy", ProxyAsker::Page};
const ProxyChallenge kShell{"proxy.corp.example", 3128, "Corp Proxy", ProxyAsker::Shell};
constexpr const char* kPassword = "s3cret-Pa55";

QUrl proxy_start_page()
{
    StartPageNotice notice;
    notice.reason = StartPageReason::Proxy;
    return start_page_url(notice);
}

// What each request was answered, in the order asked.
struct Replies {
    // Reserves the slot at once, so got follows the order of asking even if answers come later or
    // out of order. The callback keeps an index, not a reference, because got may reallocate as it
    // grows. It also keeps this, so the object must stay in place while a question is open.
    ProxyLogins::Reply next()
    {
        const auto index = got.size();
        got.emplace_back();
        return [this, index](std::optional<ProxyCredentials> credentials) {
            // An empty answer is written as "cancelled" to keep it apart from a slot that is still
            // waiting, which holds nothing.
            got[index] = credentials ? std::optional<std::string>(credentials->user + ":" + credentials->password)
                                     : std::optional<std::string>("cancelled");
        };
    }
    // Per request: nothing while it waits, "user:password", or "cancelled".
    std::vector<std::optional<std::string>> got;
};

class ProxyLoginTest : public ::testing::Test {
protected:
    ProxyLoginTest()
    {
        app.make_state();
        app.add_main_window();
    }

    // The stored form also names the user, which the attributes from proxy_secret_attributes() do
    // not.
    platform::SecretAttributes stored_item(const std::string& user) const
    {
        return {{"proxy", "proxy.corp.example:3128"}, {"realm", "Corp Proxy"}, {"user", user}};
    }

    FakeApp app;
    ProxyLogins logins;
    Replies replies;
};

TEST_F(ProxyLoginTest, OneQuestionServesThePageAndTheShellsOwnRequests)
{
    logins.answer(app, kPage, replies.next());
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 1U);
    const auto& prompt = app.fake_proxy_login.asked[0].prompt;
    EXPECT_EQ(prompt.proxy, "proxy.corp.example:3128");
    EXPECT_EQ(prompt.realm, "Corp Proxy");
    EXPECT_EQ(prompt.user, "");
    EXPECT_FALSE(prompt.remember);
    EXPECT_FALSE(prompt.refused);

    // Asked while the question is open: they wait for its answer.
    logins.answer(app, kPage, replies.next());
    logins.answer(app, kShell, replies.next());
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 1U);
    // Three requests are held back by one dialog, none of them answered or cancelled yet.
    EXPECT_EQ(replies.got, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));

    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
    const std::string given = std::string("agent:") + kPassword;
    // One answer releases all three, whichever asker they came from.
    EXPECT_EQ(replies.got, (std::vector<std::optional<std::string>>{given, given, given}));
    EXPECT_TRUE(app.fake_secrets.items.empty()) << "not remembered";

    // Later asks of another proxy's realm are another question; of this one, none.
    logins.answer(app, {"proxy.corp.example", 3128, "Other Realm", ProxyAsker::Shell}, replies.next());
    // The realm is part of a login's identity: the same host and port with another realm opens a
    // second question.
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 2U);
    EXPECT_EQ(app.fake_proxy_login.asked[1].prompt.realm, "Other Realm");
}

TEST_F(ProxyLoginTest, ALoginEnteredForOneAskerReachesTheOtherWithoutAQuestion)
{
    logins.answer(app, kShell, replies.next());
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
    // The page meets the proxy later: it gets the login; asked again, it was refused.
    logins.answer(app, kPage, replies.next());
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 1U);
    EXPECT_EQ(replies.got[1], std::string("agent:") + kPassword);
    logins.answer(app, kPage, replies.next());
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 2U);
    // Refusal is tracked per asker. The page had already been given this login, so its second ask
    // means the proxy turned it down; its first ask did not, although the shell had used the login
    // before.
    EXPECT_TRUE(app.fake_proxy_login.asked[1].prompt.refused);
    EXPECT_EQ(app.fake_proxy_login.asked[1].prompt.user, "agent");

    // A newer login entered for the page reaches the shell's next ask without a question.
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", "newer", false});
    logins.answer(app, kShell, replies.next());
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 2U);
    // The shell was given the older login before, yet this ask is no refusal of the newer one,
    // which it has not tried.
    EXPECT_EQ(replies.got.back(), std::string("agent:newer"));
}

TEST_F(ProxyLoginTest, RememberedLoginIsKeptInTheSecretStoreAndUsedSilentlyNextTime)
{
    LogCapture log;
    logins.answer(app, kPage, replies.next());
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, true});
    ASSERT_EQ(app.fake_secrets.items.size(), 1U);
    EXPECT_EQ(app.fake_secrets.items[0].attributes, stored_item("agent"));
    EXPECT_EQ(app.fake_secrets.items[0].secret, kPassword);
    EXPECT_NE(app.fake_secrets.items[0].label.find("proxy.corp.example:3128"), std::string::npos);

    // The next run: no question, for the page or the shell.
    ProxyLogins next_run;
    Replies next;
    next_run.answer(app, kPage, next.next());
    next_run.answer(app, kShell, next.next());
    EXPECT_EQ(app.fake_proxy_login.asked.size(), 1U);
    const std::string given = std::string("agent:") + kPassword;
    EXPECT_EQ(next.got, (std::vector<std::optional<std::string>>{given, given}));
    // One read for the first run and one for the next; the shell's ask in the second run is served
    // from what the page's ask had read.
    EXPECT_EQ(std::count(app.fake_secrets.calls.begin(), app.fake_secrets.calls.end(), "find"), 2)
        << "the store is read once per run and proxy";

    EXPECT_TRUE(log.contains("proxy proxy.corp.example:3128 asks for a login (realm \"Corp Proxy\")"));
    EXPECT_TRUE(log.contains("using the remembered login of agent"));
    for (const auto& line : log.lines)
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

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
        // A remembered login whose password no longer works. Nothing shows that until the proxy
        // asks again, so the first ask uses it silently.
        fresh.fake_secrets.items.push_back({"old", stored_item("agent"), "stale"});
        ProxyLogins run;
        Replies got;
        run.answer(fresh, kPage, got.next());
        EXPECT_EQ(got.got[0], std::string("agent:stale")) << c.name;
        EXPECT_TRUE(fresh.fake_proxy_login.asked.empty()) << c.name;

        run.answer(fresh, kPage, got.next());
        ASSERT_EQ(fresh.fake_proxy_login.asked.size(), 1U) << c.name;
        const auto& prompt = fresh.fake_proxy_login.asked[0].prompt;
        EXPECT_TRUE(prompt.refused) << c.name;
        EXPECT_EQ(prompt.user, "agent") << c.name;
        EXPECT_TRUE(prompt.remember) << c.name << ": a remembered login keeps the box ticked";

        // The user changes the name as well. The old item for "agent" must go in either case: with
        // Remember only "other" is left, without it the store is empty.
        fresh.fake_proxy_login.answer(ProxyLoginAnswer{"other", "fresh", c.remember});
        EXPECT_EQ(got.got[1], std::string("other:fresh")) << c.name;
        std::vector<std::string> users;
        for (const auto& item : fresh.fake_secrets.items)
            users.push_back(item.attributes.at("user"));
        EXPECT_EQ(users, c.users_stored) << c.name;
        // Null stands for an empty store, where there is no first item to look at.
        if (c.password_stored) {
            EXPECT_EQ(fresh.fake_secrets.items.at(0).secret, c.password_stored) << c.name;
        }
    }
}

TEST_F(ProxyLoginTest, CancelShowsTheStartPageForThePageAndFailsTheShellsRequest)
{
    struct Case {
        const char* name;
        ProxyAsker asker;
        bool start_page;
    };
    const Case cases[] = {{"page", ProxyAsker::Page, true}, {"shell", ProxyAsker::Shell, false}};
    for (const auto& c : cases) {
        FakeApp fresh;
        fresh.make_state();
        fresh.add_main_window();
        ProxyLogins run;
        Replies got;
        auto challenge = kPage;
        // Cancelling the page's login has to lead to the start page; for a request of the shell
        // the window and the refused flag stay as they were.
        challenge.asker = c.asker;
        LogCapture log;
        run.answer(fresh, challenge, got.next());
        fresh.fake_proxy_login.answer(std::nullopt);
        EXPECT_EQ(got.got[0], std::string("cancelled")) << c.name;
        EXPECT_TRUE(log.contains("proxy proxy.corp.example:3128: login cancelled")) << c.name;
        // The start page comes once the engine has had its answer.
        EXPECT_TRUE(fresh.main()->current_url.isEmpty()) << c.name;
        for (auto& [delay, task] : fresh.delayed)
            task();
        // Compared with a flag, so the shell's case proves that the start page did not appear.
        EXPECT_EQ(fresh.main()->current_url == proxy_start_page(), c.start_page) << c.name;
        EXPECT_EQ(fresh.state()->proxy_refused.load(), c.start_page) << c.name;

        // Asked again (the user's retry), the question comes back; a login ends the refusal.
        run.answer(fresh, challenge, got.next());
        // open() counts the questions not yet answered, while asked also keeps the earlier ones.
        ASSERT_EQ(fresh.fake_proxy_login.open(), 1U) << c.name;
        // This login is handed out and then asked for again, which makes it refused; the next
        // question is cancelled. The one after that starts anew, so it is not marked as refused,
        // but it keeps the name "agent".
        fresh.fake_proxy_login.answer(ProxyLoginAnswer{"agent", "wrong", false});
        run.answer(fresh, challenge, got.next());
        fresh.fake_proxy_login.answer(std::nullopt);
        // After a refused login was cancelled, the next question still offers its user name.
        run.answer(fresh, challenge, got.next());
        ASSERT_EQ(fresh.fake_proxy_login.open(), 1U) << c.name;
        EXPECT_EQ(fresh.fake_proxy_login.asked.back().prompt.user, "agent") << c.name;
        EXPECT_FALSE(fresh.fake_proxy_login.asked.back().prompt.refused) << c.name;
        fresh.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
        EXPECT_FALSE(fresh.state()->proxy_refused.load()) << c.name;
    }
}

TEST_F(ProxyLoginTest, WhileRefusedAnyStartPageSaysSo)
{
    app.state()->proxy_refused = true;
    // No reason is given here, so the refusal supplies it; the call further down brings its own
    // reason and keeps it.
    show_start_page(app, "the dashboard could not be loaded");
    EXPECT_EQ(app.main()->current_url, proxy_start_page());
    // A server's own trouble still says what it is.
    StartPageNotice unavailable;
    unavailable.reason = StartPageReason::Unavailable;
    unavailable.status = 503;
    unavailable.wait_ms = 5000;
    show_start_page(app, "503", unavailable);
    EXPECT_EQ(app.main()->current_url, start_page_url(unavailable));
    EXPECT_EQ(proxy_start_page().query(), "reason=proxy");
}

TEST(ProxyLoginWait, TheStartPageWaitsWhileTheLoginIsAskedFor)
{
    // Taking the window for the start page would drop the load waiting for the login.
    FakeApp app;
    app.make_state();
    // Uses the real window setup instead of add_main_window(), as the wait for the first answer
    // that this test is about is queued there.
    ASSERT_EQ(create_main_window(app, false), std::nullopt);
    const auto run_delayed = [&app] {
        auto tasks = std::move(app.delayed);
        app.delayed.clear();
        for (auto& [delay, task] : tasks)
            task();
    };
    ProxyLogins logins;
    Replies replies;
    logins.answer(app, kPage, replies.next());
    // Taken while the question is open, to show that the first wait does not move the window
    // elsewhere.
    const auto home = app.main()->current_url;
    run_delayed();
    EXPECT_EQ(app.main()->current_url, home);
    EXPECT_FALSE(app.state()->start_page_shown.load());
    // The wait queued itself again instead of giving up, with the same delay as before.
    ASSERT_EQ(app.delayed.size(), 1U) << "looks again later";
    EXPECT_EQ(app.delayed[0].first, kFirstAnswerWaitMs);

    // Answered, and still no dashboard after the next wait: now the start page comes.
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, false});
    run_delayed();
    EXPECT_TRUE(app.state()->start_page_shown.load());
    // Compares the path only, because the start page's query may carry a reason.
    EXPECT_EQ(app.main()->current_url.path(), start_page_url().path());
}

TEST_F(ProxyLoginTest, AStoreThatCannotBeReadOrWrittenLeavesTheQuestion)
{
    LogCapture log("warn");
    // Makes the fake store fail for reading and for writing alike, so both warnings are expected
    // from one login.
    app.fake_secrets.error = "org.freedesktop.secrets was not provided by any .service files";
    logins.answer(app, kPage, replies.next());
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 1U);
    app.fake_proxy_login.answer(ProxyLoginAnswer{"agent", kPassword, true});
    // Asking to remember the login must not make it depend on the store: the request is answered
    // even though saving fails.
    EXPECT_EQ(replies.got[0], std::string("agent:") + kPassword) << "the login still serves this run";
    EXPECT_TRUE(log.contains("the secret store cannot be read"));
    EXPECT_TRUE(log.contains("the login cannot be remembered"));
    // Without a store entry, a refusal does not offer "Remember" as if one existed.
    logins.answer(app, kPage, replies.next());
    ASSERT_EQ(app.fake_proxy_login.asked.size(), 2U);
    EXPECT_FALSE(app.fake_proxy_login.asked[1].prompt.remember);
}

TEST(ProxyLoginNames, ProxyNameAndStoreAttributes)
{
    struct Case {
        ProxyChallenge challenge;
        std::string name;
    };
    // Port 0 is left out of the name instead of being written as ":0". An empty realm is still
    // passed on as an attribute.
    const Case cases[] = {
        {{"proxy.corp.example", 3128, "R", ProxyAsker::Page}, "proxy.corp.example:3128"},
        {{"proxy.corp.example", 0, "R", ProxyAsker::Page}, "proxy.corp.example"},
        {{"10.0.0.1", 8080, "", ProxyAsker::Shell}, "10.0.0.1:8080"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxy_name(c.challenge), c.name);
        // No user among these attributes, so a lookup finds the login of a proxy and realm
        // whatever name it was stored under.
        EXPECT_EQ(proxy_secret_attributes(c.challenge),
            (std::map<std::string, std::string>{{"proxy", c.name}, {"realm", c.challenge.realm}}));
    }
}

} // namespace
} // namespace quillmere
