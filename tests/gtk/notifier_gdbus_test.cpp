// The notifier against a notification server written here, on a private bus: what Notify
// carries, the replace and close bookkeeping, clicks, replies and the server's comings and goings.

#include "dbus_peer_fixture.h"
#include "gtk/notifier_gdbus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::PrivateBus;
using testing::run_until;
using testing::ServedObject;
using testing::settle;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Expected twice in each Notify call: as the icon and in the `desktop-entry` hint.
constexpr const char* kIdentifier = "com.orvane.quillmere.desktop";

// The argument types of Notify here have to agree with the format string in `FakeServer::read`,
// which unpacks the same eight values.
const std::string kMethods = R"(
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>)";

// One Notify call, copied out of the message. `replaces` is 0 for a new notification and otherwise
// the id of the one to take over.
struct Notified {
    std::string app;
    std::uint32_t replaces = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    // Each hint's value as GVariant prints it.
    std::map<std::string, std::string> hints;
    int expire = 0;
};

// An unset `inhibited` leaves the property out of the served interface altogether, which is a
// different server from one that answers false.
struct ServerOptions {
    std::vector<std::string> capabilities = {"body", "actions"};
    // Serve an Inhibited property with this value.
    std::optional<bool> inhibited;
    // Keep Notify calls unanswered until release().
    bool hold = false;
};

// A notification server as the desktop's: ids from 1, a replaced notification keeps its id.
class FakeServer {
public:
    // Has its own connection, so the notifier meets it as a separate peer. The object is served
    // before the name is taken: a client that sees the name appear can call at once and finds the
    // methods there.
    FakeServer(const PrivateBus& bus, ServerOptions options) : m_peer(bus.connect()), m_options(std::move(options))
    {
        const auto property
            = m_options.inhibited ? std::string(R"(<property name="Inhibited" type="b" access="read"/>)") : "";
        const auto xml
            = "<node><interface name='org.freedesktop.Notifications'>" + kMethods + property + "</interface></node>";
        m_object = std::make_unique<ServedObject>(m_peer.get(), kPath, xml.c_str(),
            [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                called(method, parameters, invocation);
            });
        if (m_options.inhibited)
            m_object->properties["Inhibited"] = take_variant(g_variant_new_boolean(*m_options.inhibited));
        EXPECT_TRUE(testing::own_name(m_peer.get(), "org.freedesktop.Notifications"));
    }

    // Fine after an explicit `leave()`: the object is already gone and the closed connection is
    // not closed again.
    ~FakeServer() { leave(); }

    // The server ends: its name is free again.
    void leave()
    {
        // The served object uses the connection, so it goes first. Closing the connection is what
        // makes the bus give up the name and tell the others.
        m_object.reset();
        if (m_peer && !g_dbus_connection_is_closed(m_peer.get()))
            g_dbus_connection_close_sync(m_peer.get(), nullptr, nullptr);
    }

    // The interface can be changed because property changes are announced on the standard
    // properties interface, from the same path.
    void emit(const char* member, GVariant* parameters, const char* interface = kInterface)
    {
        testing::emit(m_peer.get(), kPath, interface, member, parameters);
    }

    // What a read of the Inhibited property finds from now on.
    void set_inhibited(bool inhibited)
    {
        // Sends no signal; a test that wants the notifier to hear of the change emits one itself.
        m_object->properties["Inhibited"] = take_variant(g_variant_new_boolean(inhibited));
    }

    // Answers the Notify calls held so far.
    void release()
    {
        // The list is emptied before the first answer goes out. A Notify call that arrives because
        // of these answers lands in the new list and needs a `release()` of its own.
        for (auto* invocation : std::exchange(m_held, {}))
            answer(invocation);
    }

    bool wait_notified(std::size_t count)
    {
        return run_until([&] { return notified.size() >= count; });
    }

    std::vector<Notified> notified;
    std::vector<std::uint32_t> closed;
    // Shows whether the notifier remembers the capabilities or asks for them again.
    int capability_asks = 0;

private:
    void called(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        if (method == "GetCapabilities") {
            ++capability_asks;
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& capability : m_options.capabilities)
                g_variant_builder_add(&list, "s", capability.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
        } else if (method == "CloseNotification") {
            std::uint32_t id = 0;
            g_variant_get(parameters, "(u)", &id);
            // Only recorded: this server sends no NotificationClosed of its own after a close, so
            // a test that needs the signal emits it.
            closed.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (method == "Notify") {
            // Recorded before it is answered, so `wait_notified` also sees calls that are being
            // held.
            notified.push_back(read(parameters));
            if (m_options.hold)
                m_held.push_back(invocation);
            else
                answer(invocation);
        }
    }

    void answer(GDBusMethodInvocation* invocation)
    {
        std::uint32_t replaces = 0;
        // Child 1 is the second argument of Notify, the id to replace. Reading it from the
        // invocation lets held calls be answered later with nothing else stored.
        g_variant_get_child(g_dbus_method_invocation_get_parameters(invocation), 1, "u", &replaces);
        // Only a new notification uses up an id: calls replacing 0, 1, 0 and 0 are answered with
        // 1, 1, 2 and 3. The tests below count on these numbers.
        const auto id = replaces != 0 ? replaces : m_nextId++;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }

    static Notified read(GVariant* parameters)
    {
        Notified out;
        const gchar *app, *icon, *summary, *body;
        GVariantIter *actions, *hints;
        // The strings are borrowed from the message and copied below; the two iterators are
        // allocated for the caller and freed at the end.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &out.replaces, &icon, &summary, &body, &actions, &hints,
            &out.expire);
        out.app = app;
        out.icon = icon;
        out.summary = summary;
        out.body = body;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action))
            out.actions.emplace_back(action);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // Each round hands over a reference to the value, released once it has been printed.
        // Printing without types gives a string in quotes and a boolean as a plain `true`.
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            out.hints[key] = take_string(g_variant_print(value, FALSE));
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        return out;
    }

    GOwned<GDBusConnection> m_peer;
    ServerOptions m_options;
    std::unique_ptr<ServedObject> m_object;
    // Answering an invocation also gives up its reference, so each one may be answered only once.
    std::vector<GDBusMethodInvocation*> m_held;
    std::uint32_t m_nextId = 1;
};

ServerOptions taking(std::vector<std::string> capabilities)
{
    ServerOptions options;
    options.capabilities = std::move(capabilities);
    return options;
}

ServerOptions holding(std::vector<std::string> capabilities = {"body", "actions"})
{
    auto options = taking(std::move(capabilities));
    options.hold = true;
    return options;
}

DesktopNotification message(std::optional<std::string> conversation, std::string body = "Can you help?")
{
    DesktopNotification notification;
    notification.title = "Ada Lovelace";
    notification.body = std::move(body);
    notification.launch_link = "quillmere://" + conversation.value_or("open").substr(conversation ? 1 : 0);
    notification.conversation = std::move(conversation);
    return notification;
}

// The bus is declared first and so destroyed last, after the session connection and the notifier
// that use it.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but `TearDown` still runs, which is why it
        // checks `session`.
        if (!bus.started())
            GTEST_SKIP() << "no private bus: " << bus.error();
        session = bus.connect();
    }

    void TearDown() override
    {
        // Destroyed while the connection and the lists its handlers write to are still there.
        notifier.reset();
        // What the bus still sends is answered into cancelled calls, which free themselves.
        if (session)
            settle(session.get());
    }

    // Called by each test itself, so that a server can be put on the bus before the notifier first
    // looks, or left out.
    GdbusNotifier& start()
    {
        NotifierHandlers handlers;
        handlers.on_click = [this](const std::string& link, const std::optional<std::string>& token) {
            clicks.emplace_back(link, token);
        };
        handlers.on_reply = [this](const std::optional<std::string>& conversation, const std::string& text) {
            replies.emplace_back(conversation, text);
        };
        handlers.on_status = [this] { ++statuses; };
        notifier = std::make_unique<GdbusNotifier>(session.get(), "Quillmere", kIdentifier, std::move(handlers));
        return *notifier;
    }

    // Posts and waits for the answer.
    Posted post(const DesktopNotification& notification)
    {
        // The callback writes to this local, so the function waits for it. On a timeout the test
        // is marked as failed, and the caller still gets a `Posted` to look at instead of an empty
        // optional.
        std::optional<Posted> answer;
        notifier->post(notification, [&](const Posted& posted) { answer = posted; });
        EXPECT_TRUE(run_until([&] { return answer.has_value(); }));
        return answer.value_or(Posted{"no answer"});
    }

    bool wait_status(const NotifierStatus& expected)
    {
        // Compares the whole status, so a flag that is wrong beside the expected one keeps the
        // wait from ending.
        return run_until([&] { return notifier->status() == expected; });
    }

    PrivateBus bus;
    GOwned<GDBusConnection> session;
    std::unique_ptr<GdbusNotifier> notifier;
    std::vector<std::pair<std::string, std::optional<std::string>>> clicks;
    std::vector<std::pair<std::optional<std::string>, std::string>> replies;
    int statuses = 0;
};

TEST_F(NotifierTest, NotifyCarriesTheTextActionsAndHintsTheServerCanTake)
{
    struct Case {
        const char* what;
        std::vector<std::string> capabilities;
        std::optional<std::string> reply_label;
        std::string body;
        std::vector<std::string> actions;
    };
    const std::vector<std::string> open = {"default", "Open"};
    // Actions are a flat list of key and label pairs. The reply pair is added only if the server
    // offers `inline-reply` and the notification has a reply label; the last two rows each lack
    // one of these. The default action is sent even to servers that do not list `actions`.
    const std::vector<Case> cases = {
        {"plain text server", {"body", "actions"}, std::nullopt, "x<y & z\r\nnext", open},
        {"markup server", {"body", "body-markup"}, std::nullopt, "x&lt;y &amp; z \nnext", open},
        {"reply field offered", {"body", "inline-reply"}, "Reply", "x<y & z \nnext",
            {"default", "Open", "inline-reply", "Reply"}},
        {"no reply asked for", {"inline-reply"}, std::nullopt, "x<y & z \nnext", open},
        {"server takes no replies", {"body", "actions"}, "Reply", "x<y & z \nnext", open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each row, with its own capabilities, ids and record.
        FakeServer server(bus, taking(c.capabilities));
        start();
        auto notification = message("/inbox/3", "x<y & z\r\nnext");
        notification.title = "<b>Ada</b> & co";
        notification.reply_label = c.reply_label;
        EXPECT_FALSE(post(notification).error);
        ASSERT_EQ(server.notified.size(), 1u);
        const auto& sent = server.notified.front();
        EXPECT_EQ(sent.app, "Quillmere");
        EXPECT_EQ(sent.replaces, 0u);
        EXPECT_EQ(sent.icon, kIdentifier);
        // The title is never read as markup.
        EXPECT_EQ(sent.summary, "<b>Ada</b> & co");
        // The first row gives the body as it was posted, so it is mapped to the form that is sent,
        // where the carriage return has become a space. Only the markup server gets `<` and `&`
        // escaped; a plain one would show the escapes to the user.
        EXPECT_EQ(sent.body, c.body == "x<y & z\r\nnext" ? "x<y & z \nnext" : c.body);
        EXPECT_EQ(sent.actions, c.actions);
        EXPECT_THAT(sent.hints,
            UnorderedElementsAre(
                Pair("desktop-entry", "'com.orvane.quillmere.desktop'"), Pair("suppress-sound", "true")));
        // Leaves it to the server how long the notification stays up.
        EXPECT_EQ(sent.expire, -1);
        // The notifier goes before the server of this round does, so it does not see that one
        // leave.
        notifier.reset();
        settle(session.get());
    }
}

TEST_F(NotifierTest, AConversationsNotificationReplacesItsLastOneUntilItIsClosed)
{
    FakeServer server(bus, ServerOptions());
    start();
    // The ids follow from the server's counting: `/inbox/5` gets 1 and keeps it when replaced, the
    // one without a conversation gets 2 and `/inbox/6` gets 3.
    EXPECT_FALSE(post(message("/inbox/5")).in_place);
    // The same conversation, written with a trailing slash.
    EXPECT_TRUE(post(message("/inbox/5/")).in_place);
    EXPECT_FALSE(post(message(std::nullopt)).in_place);
    EXPECT_FALSE(post(message("/inbox/6")).in_place);
    ASSERT_EQ(server.notified.size(), 4u);
    EXPECT_EQ(server.notified[1].replaces, 1u);
    EXPECT_EQ(server.notified[2].replaces, 0u);
    EXPECT_EQ(server.notified[3].replaces, 0u);

    // Dismissed by the user: the next one is a new pop-up.
    server.emit("NotificationClosed", g_variant_new("(uu)", 1u, 2u));
    // The signal has no effect the test could wait for, so the bus is settled to have it handled
    // before the next post.
    settle(session.get());
    // The closed id 1 must not be replaced any more, so this one is new and gets id 4.
    EXPECT_FALSE(post(message("/inbox/5")).in_place);
    EXPECT_EQ(server.notified[4].replaces, 0u);

    // Read: its notifications close; without a conversation, all the rest do.
    notifier->withdraw("/inbox/5");
    ASSERT_TRUE(run_until([&] { return server.closed.size() == 1; }));
    // Only 4: the earlier id 1 of the same conversation was already closed by the user.
    EXPECT_THAT(server.closed, ElementsAre(4u));
    notifier->withdraw(std::nullopt);
    ASSERT_TRUE(run_until([&] { return server.closed.size() == 3; }));
    // The order in which the remaining two are closed is not part of the rule.
    EXPECT_THAT(server.closed, UnorderedElementsAre(4u, 2u, 3u));
}

TEST_F(NotifierTest, ABurstOfOneConversationWhileTheServerAnswersShowsOnlyTheNewest)
{
    FakeServer server(bus, holding());
    start();
    std::vector<Posted> answers;
    auto record = [&](const Posted& posted) { answers.push_back(posted); };
    notifier->post(message("/inbox/8", "first"), record);
    // The first call has to be at the server, unanswered, before the others are posted: from here
    // on the notifier knows there is a notification but not its id.
    ASSERT_TRUE(server.wait_notified(1));
    notifier->post(message("/inbox/8", "second"), record);
    notifier->post(message("/inbox/8", "third"), record);
    settle(session.get());
    // Neither of the two later posts may go out yet. Sent now they would carry 0 as the id to
    // replace and show up as pop-ups of their own.
    EXPECT_EQ(server.notified.size(), 1u) << "the next waits for the id to replace";

    // Answers only the first call, with id 1. The one it sets off is held again, hence the second
    // `release()` below.
    server.release();
    ASSERT_TRUE(server.wait_notified(2));
    EXPECT_EQ(server.notified[1].body, "third");
    EXPECT_EQ(server.notified[1].replaces, 1u);
    server.release();
    // Three answers for two Notify calls: the post that was overtaken by a newer one is still
    // answered, so no caller is left waiting.
    ASSERT_TRUE(run_until([&] { return answers.size() == 3; }));
    EXPECT_FALSE(answers[0].in_place);
    EXPECT_TRUE(answers[1].in_place);
    EXPECT_TRUE(answers[2].in_place);
    settle(session.get());
    // Settled first, so that a late call for the overtaken text would have been recorded.
    EXPECT_EQ(server.notified.size(), 2u);

    // Read while the server still answers: closed as soon as its id is known, nothing queued shown.
    notifier->post(message("/inbox/9", "fourth"), record);
    ASSERT_TRUE(server.wait_notified(3));
    notifier->post(message("/inbox/9", "fifth"), record);
    notifier->withdraw("/inbox/9");
    // Checked with no wait, so the callback of the queued post has to run inside `withdraw`. The
    // fourth post is still unanswered, as its call is at the server.
    EXPECT_EQ(answers.size(), 4u) << "the waiting post is answered at once";
    server.release();
    ASSERT_TRUE(run_until([&] { return server.closed.size() == 1; }));
    // The burst before used up only id 1, so the fourth message was given 2.
    EXPECT_THAT(server.closed, ElementsAre(2u));
    EXPECT_EQ(server.notified.size(), 3u);
}

TEST_F(NotifierTest, AClickOpensTheLinkWithItsTokenAndClosesTheConversation)
{
    FakeServer server(bus, ServerOptions());
    start();
    // These three get the ids 1, 2 and 3, which the signals below refer to.
    post(message("/inbox/7"));
    post(message("/inbox/4"));
    post(message(std::nullopt));

    // A connection that does not own the notification name; its signal is otherwise a valid click
    // on id 1.
    auto stranger = bus.connect();
    struct Ignored {
        const char* what;
        bool from_stranger;
        std::uint32_t id;
        const char* action;
    };
    // Each row differs from a real click on id 1 in one respect only: the sender, the action or
    // the id.
    for (const auto& c : std::vector<Ignored>{{"another peer's signal", true, 1, "default"},
             {"another action", false, 1, "inline-reply"}, {"an id not ours", false, 99, "default"}}) {
        SCOPED_TRACE(c.what);
        if (c.from_stranger)
            testing::emit(stranger.get(), kPath, kInterface, "ActionInvoked", g_variant_new("(us)", c.id, c.action));
        else
            server.emit("ActionInvoked", g_variant_new("(us)", c.id, c.action));
        // Nothing is supposed to happen, so there is no condition to wait for; settling gives a
        // wrongly accepted click the time to show up.
        settle(session.get());
        EXPECT_THAT(clicks, IsEmpty());
    }

    // The token comes in a signal of its own ahead of the click, and the id is what ties the two
    // together.
    server.emit("ActivationToken", g_variant_new("(us)", 1u, "token-1"));
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    ASSERT_TRUE(run_until([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks[0], std::make_pair(std::string("quillmere://inbox/7"), std::optional<std::string>("token-1")));
    // The click also has to close the notification, which the notifier asks the server for itself.
    ASSERT_TRUE(run_until([&] { return server.closed.size() == 1; }));
    EXPECT_THAT(server.closed, ElementsAre(1u));

    // Clicked once: a second click of the same is not ours any more.
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    // One without a conversation, and without a token.
    server.emit("ActionInvoked", g_variant_new("(us)", 3u, "default"));
    ASSERT_TRUE(run_until([&] { return clicks.size() == 2; }));
    settle(session.get());
    EXPECT_EQ(clicks.size(), 2u);
    // The token from the first click must not be used again for this one.
    EXPECT_EQ(clicks[1], std::make_pair(std::string("quillmere://open"), std::optional<std::string>()));
}

TEST_F(NotifierTest, ATypedReplyReachesTheShellWithItsConversation)
{
    FakeServer server(bus, taking({"inline-reply"}));
    start();
    auto notification = message("/inbox/9");
    notification.reply_label = "Reply";
    post(notification);
    // The server sends only the id and the text; the conversation comes from what the notifier
    // remembers about id 1.
    server.emit("NotificationReplied", g_variant_new("(us)", 1u, "on my way"));
    ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
    EXPECT_EQ(replies[0], std::make_pair(std::optional<std::string>("/inbox/9"), std::string("on my way")));

    // Typed into it after the conversation was read; an id never ours is dropped.
    notifier->withdraw("/inbox/9");
    // Goes first, so that it would be seen as `replies[1]` if it got through.
    server.emit("NotificationReplied", g_variant_new("(us)", 99u, "not ours"));
    server.emit("NotificationReplied", g_variant_new("(us)", 1u, "and one more"));
    ASSERT_TRUE(run_until([&] { return replies.size() == 2; }));
    EXPECT_EQ(replies[1].second, "and one more");
}

TEST_F(NotifierTest, AReplyOvertakingTheNotifyAnswerIsKeptForIt)
{
    FakeServer server(bus, holding({"inline-reply"}));
    start();
    auto notification = message("/inbox/2");
    notification.reply_label = "Reply";
    std::optional<Posted> answer;
    notifier->post(notification, [&](const Posted& posted) { answer = posted; });
    ASSERT_TRUE(server.wait_notified(1));
    // The server's first id is 1, so the test can name it before the answer to Notify has told the
    // notifier.
    server.emit("NotificationReplied", g_variant_new("(us)", 1u, "quick"));
    settle(session.get());
    // The notifier cannot yet tell whose reply this is, so it may not pass it on; nor may it drop
    // it, as the check after the release shows.
    EXPECT_THAT(replies, IsEmpty());
    server.release();
    ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
    EXPECT_EQ(replies[0], std::make_pair(std::optional<std::string>("/inbox/2"), std::string("quick")));
}

TEST_F(NotifierTest, WithoutAServerAPostFailsWithTheBussError)
{
    start();
    // Of the four flags, the second is set while a server is running, the third when the bus could
    // start one and the fourth while the server is inhibited. The first is set in each status
    // these tests wait for.
    ASSERT_TRUE(wait_status({true, false, false, false}));
    const auto posted = post(message("/inbox/1"));
    // Has to stop the test when unset, because the next line dereferences it.
    ASSERT_TRUE(posted.error);
    // The error text starts with the D-Bus error name, then a colon and the bus's own message.
    EXPECT_THAT(*posted.error, StartsWith("org.freedesktop.DBus.Error.ServiceUnknown: "));
}

TEST_F(NotifierTest, TheStatusFollowsTheServerItsQuietAndItsComingsAndGoings)
{
    auto quiet = taking({"body"});
    quiet.inhibited = true;
    auto server = std::make_unique<FakeServer>(bus, quiet);
    start();
    ASSERT_TRUE(wait_status({true, true, false, true}));
    // The first look takes several questions to the bus and the server, yet is reported once, when
    // the picture is complete.
    EXPECT_EQ(statuses, 1);

    // The three values are the interface, the changed properties with their values and the names
    // of those changed without one. An empty array needs its type written out, as `@as []` does.
    server->emit("PropertiesChanged",
        g_variant_new_parsed("('org.freedesktop.Notifications', {'Inhibited': <false>}, @as [])"),
        "org.freedesktop.DBus.Properties");
    ASSERT_TRUE(wait_status({true, true, false, false}));
    EXPECT_EQ(statuses, 2);
    // Changed without its value: asked again.
    server->set_inhibited(true);
    server->emit("PropertiesChanged",
        g_variant_new_parsed("('org.freedesktop.Notifications', @a{sv} {}, ['Inhibited'])"),
        "org.freedesktop.DBus.Properties");
    ASSERT_TRUE(wait_status({true, true, false, true}));
    // Kept in step with the signal, so a read would find the same value as the one announced.
    server->set_inhibited(false);
    server->emit("PropertiesChanged",
        g_variant_new_parsed("('org.freedesktop.Notifications', {'Inhibited': <false>}, @as [])"),
        "org.freedesktop.DBus.Properties");
    ASSERT_TRUE(wait_status({true, true, false, false}));
    // One for the first look and one for each of the three changes.
    EXPECT_EQ(statuses, 4);
    post(message("/inbox/1"));
    // Still one after three changes of the property and a post: the capabilities are kept for as
    // long as this server stays.
    EXPECT_EQ(server->capability_asks, 1);

    server->leave();
    // With the server gone its flags are cleared, the inhibition included.
    ASSERT_TRUE(wait_status({true, false, false, false}));
    EXPECT_EQ(statuses, 5);

    // A new server: its own capabilities, and none of the old one's ids to replace.
    FakeServer second(bus, taking({"inline-reply"}));
    ASSERT_TRUE(wait_status({true, true, false, false}));
    EXPECT_EQ(statuses, 6);
    auto notification = message("/inbox/1");
    notification.reply_label = "Reply";
    // The same conversation had id 1 at the old server. The new one never gave out that id to this
    // notifier, so the post has to count as new.
    EXPECT_FALSE(post(notification).in_place);
    ASSERT_EQ(second.notified.size(), 1u);
    EXPECT_EQ(second.notified[0].replaces, 0u);
    // Two pairs, so the reply action is there: the old server offered only `body`, and its
    // capabilities are no longer used.
    EXPECT_EQ(second.notified[0].actions.size(), 4u);

    // A recheck is answered even when nothing changed.
    notifier->recheck();
    // The status is the same as before, so the seventh call can only come from the recheck.
    ASSERT_TRUE(run_until([&] { return statuses == 7; }));
}

TEST_F(NotifierTest, ABusThatCanStartAServerCountsAsOne)
{
    // Added before the notifier starts, so its first look already finds the name among those the
    // bus can start. The program is one that exits at once: the status must come from the bus's
    // list and not from a running server, which is why the second flag stays unset.
    bus.add_service("org.freedesktop.Notifications", "/bin/false");
    start();
    ASSERT_TRUE(wait_status({true, false, true, false}));
    EXPECT_EQ(statuses, 1);
}

} // namespace
} // namespace quillmere::platform
