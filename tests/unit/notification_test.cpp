/*
 * Checks how a notification request turns into what the user sees and hears. The first group
 * covers the pure text steps: cutting, route checks, launch links, escaping and the Windows toast
 * documents. The Notify tests send the page's command through a fake app and compare its answer
 * with the recorded notifications, chimes, log lines and trace events, including the fallback from
 * the notifier to the tray. The answer is true only if something was shown, and the chime follows
 * that result. The last test covers the delayed test notification started from the command line.
 */
#include "commands.h"
#include "fake_app.h"
#include "notification.h"
#include "shared/notification_markup.h"
#include "windows/toast_xml.h"
#include "menu_bar.h"
#include "text.h"
#include "tray_status.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::LogCapture;
using testing::TraceTail;

// Takes a string piece rather than a char, so that characters of several bytes can be repeated
// whole.
std::string repeat(std::string_view piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(Notification, TruncateCountsCharactersNotBytes)
{
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        std::string expected;
    };
    const std::string emoji = "\xF0\x9F\x98\x80"; // U+1F600, four bytes
    // The ellipsis is added on top of the limit, so a cut text has one character more than the
    // limit. In the mixed case the first three characters take 1, 2 and 3 bytes; a limit counted
    // in bytes would cut inside the euro sign or before it.
    const Case cases[] = {
        {"empty", "", 80, ""},
        {"80 ASCII kept", repeat("a", 80), 80, repeat("a", 80)},
        {"81 ASCII cut", repeat("a", 81), 80, repeat("a", 80) + "\u2026"},
        {"80 four-byte characters kept", repeat(emoji, 80), 80, repeat(emoji, 80)},
        {"81 four-byte characters cut", repeat(emoji, 81), 80, repeat(emoji, 80) + "\u2026"},
        {"two-byte characters at the body limit", repeat("\u00e9", 241), 240, repeat("\u00e9", 240) + "\u2026"},
        {"mixed widths", "a\u00e9\u20ac" + emoji + "b", 3, "a\u00e9\u20ac\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncate_with_ellipsis(c.text, c.limit), c.expected) << c.name;
}

TEST(Notification, RouteCheckAndLaunchLink)
{
    struct Case {
        const char* name;
        std::string url;
        bool route;
        const char* link; // the link when the url is used as the route
    };
    // A route starts with exactly one slash and has at most 300 bytes. The link builder does not
    // check this: it strips leading slashes from whatever it gets, so "inbox/1" yields a link
    // although it is no route, and callers have to check first.
    const Case cases[] = {
        {"empty", "", false, "quillmere://open"},
        {"single slash", "/", true, "quillmere://open"},
        {"conversation", "/inbox/42", true, "quillmere://inbox/42"},
        {"query", "/a?x=1&y=2", true, "quillmere://a?x=1&y=2"},
        {"relative", "inbox/1", false, "quillmere://inbox/1"},
        {"two slashes", "//x", false, "quillmere://x"},
        {"300 bytes", "/" + repeat("a", 299), true, nullptr},
        {"301 bytes", "/" + repeat("a", 300), false, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_notification_route(c.url), c.route) << c.name;
        // The two long cases only test the length rule and carry no expected link.
        if (c.link) {
            EXPECT_EQ(launch_link("quillmere", c.url), c.link) << c.name;
        }
    }
    EXPECT_EQ(launch_link("quillmere", std::nullopt), "quillmere://open");
    // The scheme comes from the first argument, so differently named builds get their own links,
    // and all three leading slashes go.
    EXPECT_EQ(launch_link("quillmere-beta", std::string("///support")), "quillmere-beta://support");
}

TEST(Notification, EscapingForTheToastAndTheNotificationServer)
{
    struct Case {
        const char* name;
        std::string text;
        const char* xml;
        const char* plain; // for a server without markup
        const char* markup; // for a server that reads markup
    };
    // Control characters become one space each, apart from tab and line feed, so "\r\n" turns into
    // a space and a line feed. C1 controls take two bytes in UTF-8 but still give a single space.
    // The length 5 is needed because the text contains a zero byte, and "\x7f" is split from "b"
    // because b would be read as another hex digit.
    const Case cases[] = {
        {"entities", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d\"e'f"},
        {"tab and line feed kept", "a\tb\nc", "a\tb\nc", "a\tb\nc", "a\tb\nc"},
        {"carriage return", "a\r\nb", "a \nb", "a \nb", "a \nb"},
        {"C0 controls",
            std::string("x\0y\x1b"
                        "z",
                5),
            "x y z", "x y z", "x y z"},
        {"DEL and C1 controls",
            "a\x7f"
            "b\u0085c\u009fd",
            "a b c d", "a b c d", "a b c d"},
        {"just past the C1 range", "\u00a0\u00e9", "\u00a0\u00e9", "\u00a0\u00e9", "\u00a0\u00e9"},
        {"a tag shown literally", "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
        {"emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_xml(c.text), c.xml) << c.name;
        // A server without markup would show entities literally, so its text is only cleaned of
        // control characters. With markup, the ampersand and angle brackets are escaped too, while
        // quotes stay as they are.
        EXPECT_EQ(notification_text(c.text, false), c.plain) << c.name;
        EXPECT_EQ(notification_text(c.text, true), c.markup) << c.name;
    }
}

TEST(Notification, ToastDocumentByteForByte)
{
    // The link sits in an attribute and the texts in elements, and all of them pass through the
    // same escaping. The toast itself is silent.
    EXPECT_EQ(toast_document("quillmere://a?x=1&y=2", "<b>Anna</b>", "a\r\nb"),
        "<toast launch=\"quillmere://a?x=1&amp;y=2\" activationType=\"protocol\"><visual><binding "
        "template=\"ToastGeneric\"><text>&lt;b&gt;Anna&lt;/b&gt;</text><text>a \nb</text></binding></visual>"
        "<audio silent=\"true\"/></toast>");
}

TEST(Notification, ReplyToastAddsItsBoxBeforeTheAudio)
{
    // The input's id and the button's hint-inputId must be equal, as Windows uses them to place
    // the button beside the box. The button's arguments carry the conversation back to the app, so
    // its quotes are escaped to keep them from ending the attribute.
    EXPECT_EQ(reply_toast_document("quillmere://inbox/5", "Anna", "Hi", "Reply", "/inbox/5?a=1&b=\"2\""),
        "<toast launch=\"quillmere://inbox/5\" activationType=\"protocol\"><visual><binding "
        "template=\"ToastGeneric\"><text>Anna</text><text>Hi</text></binding></visual><actions><input id=\"reply\" "
        "type=\"text\" placeHolderContent=\"Reply\"/><action content=\"Reply\" "
        "arguments=\"reply:/inbox/5?a=1&amp;b=&quot;2&quot;\" activationType=\"background\" "
        "hint-inputId=\"reply\"/></actions><audio silent=\"true\"/></toast>");
}

TEST(Notification, ToastTagOnePerConversation)
{
    // At 107 characters this is well above the 64 that a tag may keep unchanged.
    const std::string long_route = "/inbox/" + repeat("x", 100);
    EXPECT_EQ(toast_tag("/inbox/5"), "/inbox/5");
    EXPECT_EQ(toast_tag(repeat("a", 64)), repeat("a", 64));
    // One character over the limit switches to a short derived tag of 17 characters instead of a
    // cut one.
    EXPECT_EQ(toast_tag(repeat("a", 65)).size(), 17u);
    EXPECT_EQ(toast_tag(long_route), toast_tag(long_route)) << "stable";
    // The routes differ only in their last character. Cutting them to 64 would give equal tags,
    // and one conversation's toast would then replace the other's.
    EXPECT_NE(toast_tag(long_route), toast_tag(long_route + "y"));
    EXPECT_EQ(toast_tag("/inbox/\xC3\xA9").front(), '#') << "not plain ASCII";
    // A space is ruled out as well, even though it is ASCII.
    EXPECT_EQ(toast_tag("/a b").front(), '#');
}

class Notify : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.make_state();
        app.add_main_window();
    }

    // Runs the page's command; returns its answer.
    json call(const json& args)
    {
        // A gtest ASSERT needs a function returning void, so this only records the failure, and
        // the return below checks the reply again before using it.
        const auto reply = app.command("notify", args);
        EXPECT_TRUE(reply && reply->ok);
        return reply ? json(reply->value) : json();
    }

    testing::TempDir dir; // before the app, which keeps its settings there
    FakeApp app{FakeApp::example_config(), dir.path()};
};

TEST_F(Notify, SuppressedOnlyWhileTheUserLooksAtTheWindow)
{
    // The window counts as looked at when it is focused, visible and not minimised; only then is a
    // notification held back, and force overrides that. Do not disturb is stronger than force. The
    // logged visible value already includes the minimised state, which is why the minimised case
    // expects visible=false.
    struct Case {
        const char* name;
        bool focused, visible, minimized, force, dnd;
        bool shown;
        const char* line;
    };
    const Case cases[] = {
        {"looking at it", true, true, false, false, false, false,
            "notify: shown=false focused=true visible=true force=false sound=true"},
        {"looking at it, forced", true, true, false, true, false, true,
            "notify: shown=true focused=true visible=true force=true sound=true"},
        {"in the background", false, true, false, false, false, true,
            "notify: shown=true focused=false visible=true force=false sound=true"},
        {"hidden but still focused", true, false, false, false, false, true,
            "notify: shown=true focused=true visible=false force=false sound=true"},
        {"minimised", true, true, true, false, false, true,
            "notify: shown=true focused=true visible=false force=false sound=true"},
        {"do not disturb", false, false, false, false, true, false,
            "notify: shown=false focused=false visible=false force=false sound=true (do not disturb)"},
        {"do not disturb, forced", false, true, false, true, true, false,
            "notify: shown=false focused=false visible=true force=true sound=true (do not disturb)"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps an earlier case's line from satisfying the check.
        // The counters and window flags below are reset for the same reason, as all cases share
        // one app.
        LogCapture log;
        app.fake_notifier.posted.clear();
        app.fake_notifier.current.inhibited = c.dnd;
        app.fake_chime.plays = 0;
        app.main()->focused = c.focused;
        app.main()->visible = c.visible;
        app.main()->minimized = c.minimized;
        EXPECT_EQ(call({{"title", "Anna"}, {"body", "Hi"}, {"force", c.force}, {"sound", true}}), c.shown) << c.name;
        EXPECT_EQ(app.fake_notifier.posted.size(), c.shown ? 1u : 0u) << c.name;
        EXPECT_EQ(app.fake_chime.plays, c.shown ? 1 : 0) << c.name;
        EXPECT_TRUE(log.contains(std::string("DEBUG quillmere_desktop_lib::commands: ") + c.line)) << c.name;
    }
}

TEST_F(Notify, QuietAndPrivateInTheTrace)
{
    TraceTail tail;
    app.main()->visible = false;
    // The window is hidden, so do not disturb is the only thing that can hold the first
    // notification back, and the trace must name it as the reason.
    app.fake_notifier.current.inhibited = true;
    call({{"title", "t"}, {"body", "b"}, {"sound", true}});
    app.fake_notifier.current.inhibited = false;
    call({{"title", "t"}, {"body", "b"}});
    const auto events = tail.events("notify");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["show"], false);
    EXPECT_EQ(events[0]["reason"], "do-not-disturb");
    // The key is left out altogether for a shown notification, not written as null.
    EXPECT_FALSE(events[1].contains("reason"));
}

TEST_F(Notify, HiddenMessageText)
{
    const auto texts = [](bool hide, std::string_view language) {
        return message_texts("Anna Berg", "Where is my parcel?", hide, "Quillmere", language);
    };
    // When text is hidden, the sender's name goes too: the title becomes the app's name, and only
    // the body depends on the language.
    EXPECT_EQ(texts(false, "de"), (NotificationTexts{"Anna Berg", "Where is my parcel?"}));
    EXPECT_EQ(texts(true, "en"), (NotificationTexts{"Quillmere", "New message"}));
    EXPECT_EQ(texts(true, "de"), (NotificationTexts{"Quillmere", "Neue Nachricht"}));

    // Switched from either menu, remembered, and every notification then keeps its text back.
    app.main()->visible = false;
    handle_menu_event(app, "hide_message_text");
    EXPECT_TRUE(message_text_hidden(app));
    // The menu's check mark is set from the new state, so that it agrees with the setting after
    // each switch.
    EXPECT_EQ(app.calls.back(), "set_menu_checked(hide_message_text,true)");
    call({{"title", "Anna Berg"}, {"body", "Where is my parcel?"}, {"url", "/inbox/7"}});
    ASSERT_EQ(app.fake_notifier.posted.size(), 1u);
    EXPECT_EQ(app.fake_notifier.posted[0].title, "Quillmere");
    EXPECT_EQ(app.fake_notifier.posted[0].body, "New message");
    // The language is looked up for each notification, so the change applies to the next one
    // without a restart.
    app.languages = {"de-AT", "en-US"};
    call({{"title", "Anna Berg"}, {"body", "Wo ist mein Paket?"}});
    EXPECT_EQ(app.fake_notifier.posted[1].body, "Neue Nachricht");
    EXPECT_EQ(app.fake_notifier.posted[0].launch_link, "quillmere://inbox/7") << "a click still opens it";
    handle_menu_event(app, "hide_message_text");
    EXPECT_FALSE(message_text_hidden(app));
    EXPECT_EQ(app.calls.back(), "set_menu_checked(hide_message_text,false)");

    // Settings that cannot be read or written count as shown text.
    app.store_fails = true;
    // Switching on fails because nothing can be stored, and the state must not claim otherwise:
    // the text stays shown.
    handle_menu_event(app, "hide_message_text");
    EXPECT_FALSE(message_text_hidden(app));
}

TEST(UiLanguage, GermanOnlyWhenGermanComesFirst)
{
    // Only the first entry counts, and only its part before a hyphen or underscore, in either
    // case. The entries "d" and "dk" make sure that a shared first letter is not enough.
    const std::pair<std::vector<std::string>, const char*> cases[]
        = {{{"de-DE"}, "de"}, {{"de"}, "de"}, {{"DE-at", "en-US"}, "de"}, {{"de_CH"}, "de"}, {{"en-US", "de-DE"}, "en"},
            {{"fr-FR"}, "en"}, {{""}, "en"}, {{}, "en"}, {{"d"}, "en"}, {{"dk"}, "en"}};
    // The message checks for the empty list first, since calling front on an empty vector is
    // undefined.
    for (const auto& [languages, language] : cases)
        EXPECT_EQ(ui_language(languages), language) << (languages.empty() ? "" : languages.front());
}

TEST_F(Notify, CutTextsLinkAndNoWindowAtAll)
{
    FakeApp bare; // no main window: shown
    bare.make_state();
    EXPECT_EQ(bare.command("notify", {{"title", "t"}, {"body", "b"}})->value, true);
    EXPECT_EQ(bare.fake_chime.plays, 0) << "sound absent means no chime";

    app.main()->visible = false;
    // Both texts are one character over their limits of 80 and 240, so each loses its last
    // character and gains an ellipsis.
    call({{"title", repeat("t", 81)}, {"body", repeat("b", 241)}, {"url", "/inbox/7?tab=mine"}});
    call({{"title", "x"}, {"body", "y"}, {"url", "inbox/7"}});
    // An explicit null counts as an absent value for all three optional arguments and must not
    // make the command fail.
    call({{"title", "x"}, {"body", "y"}, {"url", nullptr}, {"sound", nullptr}, {"force", nullptr}});
    const auto& posted = app.fake_notifier.posted;
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].title, repeat("t", 80) + "\u2026");
    EXPECT_EQ(posted[0].body, repeat("b", 240) + "\u2026");
    EXPECT_EQ(posted[0].launch_link, "quillmere://inbox/7?tab=mine");
    EXPECT_FALSE(posted[0].sound_name);
    // A url that is no route is dropped rather than turned into a link, although the link builder
    // alone would accept it.
    EXPECT_EQ(posted[1].launch_link, "quillmere://open");
    EXPECT_EQ(posted[2].launch_link, "quillmere://open");
}

TEST_F(Notify, FallsBackToTheTrayAndFailsWithoutOne)
{
    app.main()->visible = false;
    // From here on the notifier fails each time, and the stages below differ only in the tray:
    // none at all, one that reports an error, one without messages of its own, and one that works.
    app.fake_notifier.error = "org.freedesktop.DBus.Error.ServiceUnknown: no server";
    {
        LogCapture log;
        // The command itself still succeeds; the value false tells the page that nothing was
        // shown.
        EXPECT_EQ(call({{"title", "t"}, {"body", "b"}, {"sound", true}}), false);
        EXPECT_TRUE(
            log.contains("WARN quillmere_desktop_lib::commands: toast failed "
                         "(org.freedesktop.DBus.Error.ServiceUnknown: no server); trying the notification plugin"));
        EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::commands: notification failed: no tray icon to show it"));
        EXPECT_EQ(app.fake_chime.plays, 0);
    }
    ASSERT_FALSE(build_tray(app));
    // A tray icon that exists can still refuse the message, and its own error text then has to
    // reach the log.
    app.fake_tray->message_error = "the tray cannot show messages";
    {
        LogCapture log;
        EXPECT_EQ(call({{"title", "t"}, {"body", "b"}}), false);
        EXPECT_TRUE(log.contains("notification failed: the tray cannot show messages"));
    }
    app.fake_tray->message_error.reset();
    // A StatusNotifierItem would post its message to the server that just failed: nothing would
    // show, so the page hears false and no chime plays.
    app.fake_tray->own_messages = false;
    {
        LogCapture log;
        EXPECT_EQ(call({{"title", "t"}, {"body", "b"}, {"sound", true}}), false);
        EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::commands: notification failed: "
                                 "the tray's messages go to that same notification service"));
        EXPECT_TRUE(app.fake_tray->messages.empty());
        EXPECT_EQ(app.fake_chime.plays, 0);
    }
    app.fake_tray->own_messages = true;
    // The texts arrive unescaped, the link is the one a notifier would have received, and the
    // chime plays because something was shown at last.
    EXPECT_EQ(call({{"title", "t<b>"}, {"body", "b & c"}, {"url", "/inbox/7"}, {"sound", true}}), true);
    ASSERT_EQ(app.fake_tray->messages.size(), 1u);
    EXPECT_EQ(app.fake_tray->messages[0].title, "t<b>") << "the tray's message is plain text";
    EXPECT_EQ(app.fake_tray->messages[0].body, "b & c");
    EXPECT_EQ(app.fake_tray->messages[0].launch_link, "quillmere://inbox/7");
    EXPECT_EQ(app.fake_chime.plays, 1);
}

TEST_F(Notify, TraceEventKeysAndMark)
{
    TraceTail tail;
    app.main()->visible = false;
    // Two marks appear in the text, and the first one is taken. The long filler puts the second
    // far behind it.
    call({{"title", "t"}, {"body", "hello [nt:ab-12] there " + repeat("x", 300) + " [nt:later]"}, {"sound", false}});
    // The space makes the first mark invalid. The search does not move on to the valid one after
    // it, so the event carries null.
    call({{"title", "t"}, {"body", "[nt:a b] then [nt:valid]"}});
    const auto events = tail.events("notify");
    ASSERT_EQ(events.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : events[0].items())
        keys.push_back(key);
    // The keys are expected in alphabetical order, because nlohmann json sorts them by default.
    // Comparing the full list also catches a new key that might carry message text.
    EXPECT_EQ(keys,
        (std::vector<std::string>{
            "ev", "focused", "force", "mark", "minimized", "show", "sound", "src", "t", "visible"}));
    EXPECT_EQ(events[0]["mark"], "[nt:ab-12]");
    EXPECT_EQ(events[0]["src"], "shell");
    EXPECT_EQ(events[0]["show"], true);
    EXPECT_EQ(events[1]["mark"], nullptr) << "only the first [nt: is looked at";
    // Never the message text.
    for (const auto& line : tail.lines())
        EXPECT_EQ(line.find("hello"), std::string::npos);
}

TEST(TestNotification, ShownTwoSecondsLaterWithItsOwnTexts)
{
    FakeApp app;
    app.make_state();
    LogCapture log;
    TraceTail tail;
    // Two --open arguments are given and the first decides the link. The app has no main window
    // here, so nothing can hold the notification back.
    start_test_notification(app,
        {"quillmere-desktop", "--open=/inbox/7", "--test-notification", "--sound-name=message-new-instant",
            "--open=/other"});
    ASSERT_EQ(app.delayed.size(), 1u);
    EXPECT_EQ(app.delayed[0].first, 2000);
    EXPECT_TRUE(app.fake_notifier.posted.empty()) << "nothing before the wait";
    // Runs the delayed work by hand, so the test does not really wait two seconds.
    app.delayed[0].second();
    ASSERT_EQ(app.fake_notifier.posted.size(), 1u);
    const auto& shown = app.fake_notifier.posted[0];
    EXPECT_EQ(shown.title, "Test notification");
    EXPECT_EQ(shown.body, "If you can read this, notifications work.");
    EXPECT_EQ(shown.launch_link, "quillmere://inbox/7");
    EXPECT_EQ(shown.sound_name, "message-new-instant");
    EXPECT_EQ(app.fake_chime.plays, 1);
    EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::links: test notification shown: true"));
    const auto events = tail.events("test-notification");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["show"], true);
}

} // namespace
} // namespace quillmere
