/*
 * Follows a notification from the request that posts it to the reply typed into it. The first
 * tests take the parts alone: a book that maps notification ids to conversations, the permission
 * read from the notifier's state, and a queue that holds replies until the dashboard accepts them.
 * The Conversations tests then drive the same behaviour through a fake app, whose commands, page
 * loads and notifier changes are triggered by hand and whose effects are read back from recorded
 * lists. Order matters there: a reply leaves the queue only after a dashboard has loaded and its
 * router check has answered true.
 */
#include "fake_app.h"
#include "links.h"
#include "notification.h"
#include "shared/notification_book.h"
#include "notification_reply.h"
#include "notification_permission.h"
#include "app_state.h"
#include "tray_status.h"
#include "main_window.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::LogCapture;

using Ids = std::vector<std::uint32_t>;
// An empty conversation means different things to the book's methods: replaces finds nothing for
// it, while take treats it as a request for every notification still shown.
const std::optional<std::string> kNone;

// The link is a fixed filler, because the book tests read a link back only from an entry they
// build without this helper.
ShownNotification in(std::string conversation)
{
    return {std::move(conversation), "quillmere://x"};
}

TEST(NotificationBook, OneNotificationPerConversation)
{
    NotificationBook book;
    EXPECT_EQ(book.replaces("/inbox/5"), 0u) << "nothing shown yet";
    book.shown(7, in("/inbox/5"));
    book.shown(8, in("/inbox/6"));
    book.shown(9, {kNone, "quillmere://open"});
    EXPECT_EQ(book.replaces("/inbox/5"), 7u);
    EXPECT_EQ(book.replaces("/inbox/6"), 8u);
    EXPECT_EQ(book.replaces(kNone), 0u) << "a notification without a route replaces nothing";

    // The server answers a replacement with the same id: still one notification.
    book.shown(7, in("/inbox/5"));
    // Taking a conversation returns its ids and forgets them in the same step, so the caller has
    // one chance to close them on the server.
    EXPECT_EQ(book.take("/inbox/5"), Ids{7});
    // One that ignored the replacement and gave a new id: both are the conversation's.
    book.shown(10, in("/inbox/6"));
    EXPECT_EQ(book.replaces("/inbox/6"), 10u) << "the newest is replaced next";
    EXPECT_EQ(book.take("/inbox/6"), (Ids{8, 10}));
    EXPECT_EQ(book.take("/inbox/6"), Ids{}) << "taken once";
    EXPECT_EQ(book.replaces("/inbox/6"), 0u);
    // Id 9 has no route, so taking the two conversations must leave it in the book. The assertion
    // stops the test before a null pointer is dereferenced below.
    ASSERT_NE(book.find(9), nullptr);
    EXPECT_EQ(book.find(9)->link, "quillmere://open");
}

TEST(NotificationBook, ClosedByTheServerIsForgotten)
{
    NotificationBook book;
    book.shown(1, in("/inbox/1"));
    // Id 2 stays open while id 1 is closed, so that the server can reuse it further down.
    book.shown(2, in("/inbox/2"));
    book.closed(1);
    book.closed(99); // never ours
    EXPECT_EQ(book.replaces("/inbox/1"), 0u) << "a closed one's next message pops up anew";
    EXPECT_EQ(book.find(1), nullptr);
    EXPECT_EQ(book.take("/inbox/1"), Ids{});
    // An id the server hands out again belongs to its new notification only.
    book.shown(2, in("/inbox/3"));
    EXPECT_EQ(book.replaces("/inbox/2"), 0u);
    EXPECT_EQ(book.replaces("/inbox/3"), 2u);
}

TEST(NotificationBook, WithdrawingEverything)
{
    NotificationBook book;
    // Ids 5, 10 and so on up to 50 make ten entries without a conversation; the other forty share
    // seven routes, so ids 1 and 8 both belong to /inbox/1. Taking everything must still return
    // all fifty ids, not one for each route.
    for (std::uint32_t id = 1; id <= 50; ++id)
        book.shown(id, id % 5 ? in("/inbox/" + std::to_string(id % 7)) : ShownNotification{kNone, "x"});
    EXPECT_EQ(book.take(kNone).size(), 50u);
    EXPECT_EQ(book.take(kNone), Ids{});
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(book.replaces("/inbox/" + std::to_string(c)), 0u);
}

TEST(NotificationBook, AReplyOutlivesItsNotification)
{
    NotificationBook book;
    book.shown(1, in("/inbox/1"));
    book.shown(2, {kNone, "quillmere://open"});
    using Target = std::optional<std::optional<std::string>>;
    // The two layers of optional keep two answers apart: an empty outer one means the id is
    // unknown, an empty inner one means a known notification that has no conversation.
    EXPECT_EQ(book.reply_target(1), Target(std::optional<std::string>("/inbox/1")));
    EXPECT_EQ(book.reply_target(2), Target(kNone)) << "a reply without a conversation still counts";
    EXPECT_EQ(book.reply_target(99), std::nullopt) << "never ours";

    // Read, withdrawn or dismissed, the agent may still have typed into it.
    EXPECT_EQ(book.take("/inbox/1"), Ids{1});
    // Only id 2 comes back, since id 1 was already taken by its conversation on the line before.
    EXPECT_EQ(book.take(kNone), Ids{2});
    EXPECT_EQ(book.reply_target(1), Target(std::optional<std::string>("/inbox/1")));
    EXPECT_EQ(book.reply_target(2), Target(kNone));

    // A bounded few are kept; another server's ids are not ours.
    for (std::uint32_t id = 100; id < 300; ++id)
        book.shown(id, in("/inbox/" + std::to_string(id)));
    // The exact limit is not pinned here: two hundred newer notifications are enough to push out
    // id 1, while the newest one, 299, must still be known.
    EXPECT_EQ(book.reply_target(1), std::nullopt);
    EXPECT_EQ(book.reply_target(299), Target(std::optional<std::string>("/inbox/299")));
    // Unlike take, which leaves reply targets in place, clear drops them too. Ids are only unique
    // within one server, so an old id could otherwise send a reply to the wrong conversation.
    book.clear();
    EXPECT_EQ(book.reply_target(299), std::nullopt);
}

TEST(NotificationBook, ConversationKey)
{
    // Trailing slashes are dropped so that two spellings of a route share one notification. A lone
    // slash is kept, as nothing would be left of it, and a query stays part of the key.
    for (const auto& [route, key] :
        std::vector<std::pair<std::string, std::string>>{{"/inbox/5", "/inbox/5"}, {"/inbox/5/", "/inbox/5"},
            {"/inbox/5//", "/inbox/5"}, {"/", "/"}, {"/inbox/5?tab=notes", "/inbox/5?tab=notes"}})
        EXPECT_EQ(conversation_key(route), key) << route;
}

TEST(NotificationPermission, FollowsTheDesktop)
{
    struct Case {
        platform::NotifierStatus status;
        NotificationPermission expected;
    };
    // The flags are known, running, activatable and inhibited, in that order. An unknown state is
    // decided first; then a server that neither runs nor can be started means Denied, and
    // inhibited turns Granted into Silent only while the server runs.
    const Case cases[] = {
        {{false, false, false, false}, NotificationPermission::Unknown},
        {{true, true, false, false}, NotificationPermission::Granted},
        {{true, true, true, false}, NotificationPermission::Granted},
        {{true, false, true, false}, NotificationPermission::Granted}, // started on the first post
        {{true, false, false, false}, NotificationPermission::Denied},
        {{true, true, false, true}, NotificationPermission::Silent},
        {{true, false, true, true}, NotificationPermission::Granted}, // quiet is a running server's
    };
    for (const auto& c : cases)
        EXPECT_EQ(permission_from(c.status), c.expected)
            << c.status.known << c.status.running << c.status.activatable << c.status.inhibited;
}

TEST(ReplyQueue, HandsOverInOrderOnceADashboardTakesThem)
{
    // Beginning a handing-over copies out the waiting replies under an id but does not remove
    // them; they leave the queue only when that handing-over is reported as taken.
    ReplyQueue queue;
    const NotificationReply a{"/inbox/1", "On my way"};
    const NotificationReply b{std::nullopt, "Thanks"};
    const NotificationReply c{"/inbox/2", "Later"};
    queue.arrive(a);
    queue.arrive(b);
    EXPECT_FALSE(queue.begin()) << "no dashboard yet";
    queue.dashboard_ready();
    const auto first = queue.begin();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->replies, (std::vector{a, b})) << "in order";
    EXPECT_FALSE(queue.begin()) << "one handing-over at a time";

    // The page had no router yet: the same replies go again, once a try is due.
    EXPECT_TRUE(queue.refused(first->id));
    // A true result from refused tells the caller to start a timer, and retry_ms says how long:
    // 250 ms after the first refusal, 1000 ms after the later one below.
    EXPECT_EQ(queue.retry_ms(platform::Timings{}), 250);
    // A planned try does not block a new handing-over, for instance after another page load. If
    // that one is refused as well, no second timer may be started.
    const auto second = queue.begin();
    ASSERT_TRUE(second);
    EXPECT_FALSE(queue.refused(second->id)) << "a try is planned already";
    // Marks the planned try as used up. Without this the next refusal would again return false and
    // nobody would plan another try.
    queue.retry_due();
    const auto third = queue.begin();
    ASSERT_TRUE(third);
    EXPECT_TRUE(queue.refused(third->id));
    EXPECT_EQ(queue.retry_ms(platform::Timings{}), 1000) << "slower while the router stays away";

    // One that came meanwhile is kept for the next handing-over.
    const auto fourth = queue.begin();
    ASSERT_TRUE(fourth);
    queue.arrive(c);
    // Only the replies that this handing-over carried are removed, here a and b. Reply c arrived
    // after it began, so emptying the whole queue would lose it.
    queue.taken(*fourth);
    EXPECT_EQ(queue.waiting(), std::vector{c});
    queue.taken(*fourth);
    EXPECT_EQ(queue.waiting(), std::vector{c}) << "a late second answer takes nothing more";
}

TEST(ReplyQueue, ADocumentThatGoesTakesItsHandingOverWithIt)
{
    ReplyQueue queue;
    queue.arrive({"/inbox/1", "x"});
    queue.dashboard_ready();
    const auto lost = queue.begin();
    ASSERT_TRUE(lost);
    // Ends the open handing-over without dropping its reply. If it stayed open, the rule of one at
    // a time would block the next document for good.
    queue.dashboard_gone();
    EXPECT_FALSE(queue.begin()) << "no dashboard";
    EXPECT_FALSE(queue.refused(lost->id)) << "its answer plans nothing";
    queue.dashboard_ready();
    const auto next = queue.begin();
    ASSERT_TRUE(next) << "the next document is not kept waiting by the lost answer";
    EXPECT_EQ(next->replies.size(), 1u);
    queue.taken(*next);
    EXPECT_TRUE(queue.waiting().empty());
    EXPECT_FALSE(queue.begin());
}

TEST(ReplyQueue, KeptFileRoundTripsAndDropsWhatIsNoReply)
{
    // The second reply covers both edge cases: no conversation, which is written as null, and an
    // empty text, which still counts as a reply.
    const std::vector<NotificationReply> replies{{"/inbox/1", "Grüße \"du\""}, {std::nullopt, ""}};
    EXPECT_EQ(replies_from_document(json(replies_document(replies))), replies);
    // The url stands before the text, although a plain nlohmann json object sorts its keys. The
    // document therefore keeps insertion order, and the line above converts it to json before
    // reading it back.
    EXPECT_EQ(replies_document(replies).dump(), R"([{"url":"/inbox/1","text":"Grüße \"du\""},{"url":null,"text":""}])");
    const auto damaged = json::parse(R"([{"url":"/inbox/1","text":"kept"}, {"url":5,"text":"x"}, {"text":3}, "x", 7,
        {"text":"no url"}])");
    // Each bad entry is dropped by itself and the rest survive. A url of the wrong type or a text
    // that is no string discards the entry, but a missing url reads the same as null.
    EXPECT_EQ(replies_from_document(damaged),
        (std::vector<NotificationReply>{{"/inbox/1", "kept"}, {std::nullopt, "no url"}}));
    EXPECT_TRUE(replies_from_document(json::object()).empty());
}

// Runs against an app whose main window exists but is hidden, because a notification is suppressed
// while the user is looking at the window.
class Conversations : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.make_state();
        ASSERT_FALSE(create_main_window(app, true));
        app.main()->visible = false;
    }
    // True only when the notification was shown; a command that succeeds but shows nothing answers
    // with the value false.
    bool notify(const json& args)
    {
        const auto reply = app.command("notify", args);
        return reply && reply->ok && reply->value == true;
    }
    // The details of the notification replies the main window's page heard.
    std::vector<json> replies_sent()
    {
        std::vector<json> out;
        // The page hears other events as well, such as the permission, so the list is filtered by
        // name before replies are counted.
        for (const auto& [event, detail] : app.main()->events)
            if (event == "quillmere:notification-reply")
                out.push_back(detail);
        return out;
    }

    // Must stay declared before the app: members are initialised in this order, and the app's
    // initialiser asks for the directory's path.
    testing::TempDir dir;
    FakeApp app{FakeApp::example_config(), dir.path()};
};

TEST_F(Conversations, NotifyNamesItsConversationAndOffersAReplyOnlyWhenAsked)
{
    ASSERT_TRUE(notify({{"title", "Anna"}, {"body", "Hi"}, {"url", "/inbox/5"}, {"reply", true}}));
    // Without its leading slash the url is no route. The notification is still shown, only without
    // a conversation.
    ASSERT_TRUE(notify({{"title", "Anna"}, {"body", "Hi"}, {"url", "inbox/5"}}));
    app.languages = {"de-DE"};
    ASSERT_TRUE(notify({{"title", "Anna"}, {"body", "Hi"}, {"reply", true}}));
    const auto& posted = app.fake_notifier.posted;
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].conversation, "/inbox/5");
    EXPECT_EQ(posted[0].reply_label, "Reply");
    EXPECT_EQ(posted[1].conversation, std::nullopt) << "a refused route names no conversation";
    EXPECT_EQ(posted[1].reply_label, std::nullopt);
    EXPECT_EQ(posted[2].reply_label, "Antworten");
}

TEST_F(Conversations, ChimeOnceForAPopUpChangedInPlace)
{
    const json message{{"title", "Anna"}, {"body", "Hi"}, {"url", "/inbox/5"}, {"sound", true}};
    ASSERT_TRUE(notify(message));
    EXPECT_EQ(app.fake_chime.plays, 1);
    // Makes the fake notifier report that it changed the visible pop-up instead of raising a new
    // one. The chime follows that report, so three identical messages play it twice.
    app.fake_notifier.in_place = true;
    ASSERT_TRUE(notify(message)) << "still shown";
    EXPECT_EQ(app.fake_chime.plays, 1);
    app.fake_notifier.in_place = false;
    ASSERT_TRUE(notify(message));
    EXPECT_EQ(app.fake_chime.plays, 2) << "a new pop-up chimes";
}

TEST_F(Conversations, ReadConversationsAreWithdrawn)
{
    using Withdrawn = std::vector<std::optional<std::string>>;
    handle_deep_link(app, "quillmere://inbox/5");
    handle_deep_link(app, "quillmere://open");
    EXPECT_EQ(app.fake_notifier.withdrawn, (Withdrawn{"/inbox/5"})) << "only a link to a route reads one";

    app.fake_notifier.withdrawn.clear();
    ASSERT_TRUE(app.command("dismiss_notifications", {{"url", "/inbox/6"}})->ok);
    // Without a url the request passes on an empty conversation, which withdraws everything. The
    // foreign address after it has to fail outright, because treating it as a missing url would
    // clear all notifications.
    ASSERT_TRUE(app.command("dismiss_notifications", json::object())->ok);
    EXPECT_FALSE(app.command("dismiss_notifications", {{"url", "https://x.example/"}})->ok);
    EXPECT_EQ(app.fake_notifier.withdrawn, (Withdrawn{"/inbox/6", std::nullopt}));
}

TEST_F(Conversations, RepliesWaitForTheDashboardsRouterAndNeverShowTheWindow)
{
    LogCapture log;
    const QUrl start(QStringLiteral("app://localhost/index.html"));
    const QUrl dashboard = app.state()->config.app_url.resolved(QUrl(QStringLiteral("/inbox")));
    // The last argument says whether the load succeeded. The start page loads fine, yet it is not
    // under the app's address, so the reply has to stay queued.
    handle_page_load(app, start, true);
    receive_notification_reply(app, {"/inbox/5", "Secret words"});
    EXPECT_TRUE(replies_sent().empty()) << "the start page cannot take it";

    app.main()->handlers.on_load_started();
    handle_page_load(app, dashboard, false);
    EXPECT_TRUE(replies_sent().empty()) << "an error page is no dashboard";

    // A dashboard document without its router (a sign-in page) answers false: asked again later.
    app.main()->evaluates_to = false;
    handle_page_load(app, dashboard, true);
    EXPECT_TRUE(replies_sent().empty()) << "no router, no listener";
    // The router check is wrapped so that it runs only in a dashboard page, as the window may have
    // moved on to another page by the time the script is evaluated.
    EXPECT_EQ(app.main()->scripts.back(),
        dashboard_only_script(NavigationPolicy::from(app.state()->config), kRouterReadyScript));
    const auto retry
        = std::find_if(app.delayed.begin(), app.delayed.end(), [](const auto& d) { return d.first == 250; });
    ASSERT_NE(retry, app.delayed.end()) << "asked again soon";
    app.main()->evaluates_to = true;
    // The callback is moved out before the list is cleared, since clearing invalidates the
    // iterator. Clearing first also keeps the old entry from being mistaken for one that the call
    // itself adds.
    auto again = std::move(retry->second);
    app.delayed.clear();
    again();
    EXPECT_EQ(replies_sent(), (std::vector<json>{{{"url", "/inbox/5"}, {"text", "Secret words"}}}));
    handle_page_load(app, dashboard, true);
    EXPECT_EQ(replies_sent().size(), 1u) << "taken once";

    receive_notification_reply(app, {std::nullopt, "More secret words"});
    ASSERT_EQ(replies_sent().size(), 2u) << "at once while the dashboard is loaded";
    EXPECT_EQ(replies_sent()[1], (json{{"url", nullptr}, {"text", "More secret words"}}));
    EXPECT_FALSE(app.main()->visible);
    // The first letter is left out so that the search matches both "Secret" and "secret".
    EXPECT_FALSE(log.contains("ecret")) << "reply text stays out of the log";
}

TEST_F(Conversations, AReplyWaitsForTheNextDocumentWhenTheOneThatAnsweredHasGone)
{
    const QUrl dashboard = app.state()->config.app_url;
    handle_page_load(app, dashboard, true);
    // Holds back the answers to scripts, so that the test can deliver one after the page has
    // changed.
    app.main()->stuck = true;
    receive_notification_reply(app, {"/inbox/5", "x"});
    ASSERT_EQ(app.main()->held_evaluations.size(), 1u);
    // The router was there, but the answer comes after the next document has replaced it.
    app.main()->handlers.on_load_committed(dashboard);
    // The answer is true but belongs to a document that is gone. It must neither send the reply
    // nor remove it from the queue, or the text would be lost.
    app.main()->held_evaluations[0](true);
    EXPECT_TRUE(replies_sent().empty()) << "not into a document without the listeners";
    app.main()->stuck = false;
    handle_page_load(app, dashboard, true);
    EXPECT_EQ(replies_sent(), (std::vector<json>{{{"url", "/inbox/5"}, {"text", "x"}}}));
}

TEST_F(Conversations, WaitingRepliesOutliveTheRunInAnOwnerOnlyFile)
{
    const auto file = dir.path() + "/" + std::string(kRepliesFile);
    // No page has loaded yet, so the reply has to wait, and it is written to disk on arrival
    // rather than at exit.
    receive_notification_reply(app, {"/inbox/5", "Kept"});
    ASSERT_TRUE(QFile::exists(QString::fromStdString(file)));
    // Masks out the read and write bits of the owner, which Qt reports under both the Owner and
    // the User names; whatever is left would be access for others or an execute bit.
    EXPECT_EQ(QFile::permissions(QString::fromStdString(file))
            & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::Permissions{})
        << "readable by the user alone";

    // The next run hands it over and removes the file.
    FakeApp next{FakeApp::example_config(), dir.path()};
    next.make_state();
    // Restoring comes before the window and its first page load, so the reply is already queued
    // when the dashboard becomes ready.
    restore_notification_replies(next);
    ASSERT_FALSE(create_main_window(next, true));
    handle_page_load(next, next.state()->config.app_url, true);
    ASSERT_EQ(next.main()->events.size(), 3u); // the permission, push, then the reply
    EXPECT_EQ(next.main()->events[2],
        (std::pair<std::string, json>{"quillmere:notification-reply", {{"url", "/inbox/5"}, {"text", "Kept"}}}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file))) << "gone once handed over";
}

TEST_F(Conversations, PermissionFollowsTheNotifierIntoThePageAndTheTray)
{
    ASSERT_FALSE(build_tray(app));
    // Counts the permission events so far and checks that the latest one matches the current
    // state. It needs at least one event, since an empty detail would fail the comparison.
    const auto announced = [&] {
        int n = 0;
        json last;
        for (const auto& [event, detail] : app.main()->events)
            if (event == "quillmere:notification-permission")
                ++n, last = detail;
        EXPECT_EQ(last, (json{{"permission", permission_text(notification_permission(app))}}));
        return n;
    };
    auto& notifier = app.fake_notifier;
    notifier.current = {true, false, false, false};
    on_notifier_status(app);
    EXPECT_EQ(notification_permission(app), NotificationPermission::Denied);
    EXPECT_EQ(app.fake_tray->labels().front(), "Notifications are off: Open Settings\u2026");
    EXPECT_EQ(app.fake_tray->tooltip, "Quillmere \u00b7 Notifications are off");
    EXPECT_EQ(announced(), 1);

    notifier.current = {true, true, false, true};
    on_notifier_status(app);
    EXPECT_EQ(app.fake_tray->labels().front(), "Notification banners are off: Open Settings\u2026");
    // The page can also ask for the state directly and gets the same answer that the tray label
    // reflects.
    EXPECT_EQ(app.command("notification_permission", json::object())->value, "silent");

    notifier.current = {true, true, false, false};
    on_notifier_status(app);
    EXPECT_EQ(app.fake_tray->labels().front(), "Open Quillmere");
    EXPECT_EQ(app.fake_tray->tooltip, "Quillmere");
    EXPECT_EQ(announced(), 3);

    // Asking again goes to the desktop; its answer is announced even when nothing changed.
    ASSERT_TRUE(app.command("enable_notifications", json::object())->ok);
    EXPECT_EQ(notifier.rechecks, 1);
    // The notifier's state is the same as at the previous call, so this fourth event comes only
    // from the request made just before; the page is waiting for an answer to it.
    on_notifier_status(app);
    EXPECT_EQ(announced(), 4);
}

} // namespace
} // namespace quillmere
