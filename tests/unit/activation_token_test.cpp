#include "activation_token.h"
#include "fake_app.h"
#include "startup.h"
#include "menu_bar.h"
#include "shared/notification_book.h"
#include "shared/startup_message.h"
#include "tray_status.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using platform::ActivationTokens;
using platform::DisplayKind;
using testing::FakeApp;

const std::optional<std::string> kNone;

struct TokenCase {
    const char* name;
    ActivationTokens tokens;
    DisplayKind display;
    std::optional<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const TokenCase& c)
{
    return out << c.name;
}

class TokenTable : public ::testing::TestWithParam<TokenCase> { };

TEST_P(TokenTable, PicksWhatTheDisplayTakes)
{
    EXPECT_EQ(activation_token(GetParam().tokens, GetParam().display), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TokenTable,
    ::testing::Values(TokenCase{"WaylandBoth", {"xdg", "x11"}, DisplayKind::Wayland, "xdg"},
        TokenCase{"WaylandTokenOnly", {"xdg", kNone}, DisplayKind::Wayland, "xdg"},
        TokenCase{"WaylandStartupIdOnly", {kNone, "x11"}, DisplayKind::Wayland, "x11"},
        TokenCase{"WaylandNone", {}, DisplayKind::Wayland, kNone},
        TokenCase{"X11Both", {"xdg", "x11"}, DisplayKind::X11, "x11"},
        TokenCase{"X11ServersTokenOnly", {"x11-from-server", kNone}, DisplayKind::X11, "x11-from-server"},
        TokenCase{"X11None", {}, DisplayKind::X11, kNone},
        TokenCase{"OtherNeverTakesOne", {"xdg", "x11"}, DisplayKind::Other, kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// Every way of bringing the window back, each with the token it came with.
class ActivationWays : public ::testing::Test {
protected:
    ActivationWays()
    {
        EXPECT_FALSE(setup(app, {"quillmere-desktop", "--hidden"}, true));
        app.main()->current_url = QUrl("https://dash.example.com/");
        app.fake_activator.tokens.clear();
    }
    // The window hidden in the tray and another application in front.
    void leave()
    {
        app.main()->visible = false;
        app.main()->focused = false;
        app.fake_activator.tokens.clear();
    }
    // The tokens the window was activated with since leave(), in order.
    [[nodiscard]] const std::vector<std::optional<std::string>>& activations() const
    {
        return app.fake_activator.tokens;
    }
    testing::TempDir dir;
    FakeApp app{FakeApp::example_config(), dir.path()};
};

TEST_F(ActivationWays, ASecondLaunchUsesItsOwnToken)
{
    leave();
    handle_second_instance(app, {{"quillmere-desktop"}, {"launch", kNone}});
    EXPECT_TRUE(app.main()->visible);
    EXPECT_TRUE(app.main()->focused);
    EXPECT_EQ(activations(), (std::vector{std::optional<std::string>("launch")}));

    // A link opens its route and comes forward with the token last, once.
    leave();
    handle_second_instance(app, {{"quillmere-desktop", "quillmere://inbox/5"}, {"link", kNone}});
    ASSERT_FALSE(activations().empty());
    EXPECT_EQ(activations().back(), "link");
    EXPECT_EQ(std::count(activations().begin(), activations().end(), "link"), 1);
    EXPECT_TRUE(app.main()->focused);

    // X11 launchers give a startup id.
    app.fake_activator.kind = DisplayKind::X11;
    leave();
    handle_second_instance(app, {{"quillmere-desktop"}, {kNone, "startup"}});
    EXPECT_EQ(activations(), (std::vector{std::optional<std::string>("startup")}));
}

TEST_F(ActivationWays, WithoutATokenTheWindowStillComesForward)
{
    leave();
    handle_second_instance(app, {{"quillmere-desktop", "quillmere://inbox/5"}, {}});
    EXPECT_TRUE(app.main()->visible);
    EXPECT_TRUE(app.main()->focused);
    ASSERT_FALSE(activations().empty());
    EXPECT_TRUE(std::all_of(activations().begin(), activations().end(), [](const auto& t) { return !t; }));
}

TEST_F(ActivationWays, ACommandLaunchNeverSpendsItsToken)
{
    leave();
    handle_second_instance(app, {{"quillmere-desktop", "--test-badge=3"}, {"command", "command"}});
    handle_second_instance(app, {{"quillmere-desktop", "--check-for-updates"}, {"command", kNone}});
    EXPECT_FALSE(app.main()->visible);
    EXPECT_TRUE(activations().empty());
}

TEST_F(ActivationWays, TheTrayUsesItsHostsToken)
{
    auto& tray = *app.fake_tray;
    leave();
    tray.options.on_click({"host-click", kNone});
    EXPECT_EQ(activations(), (std::vector{std::optional<std::string>("host-click")}));
    EXPECT_TRUE(app.main()->focused);

    leave();
    tray.options.on_activate("open_main", {"host-open", kNone});
    EXPECT_EQ(activations(), (std::vector{std::optional<std::string>("host-open")}));

    // An entry that opens an area comes forward with it too.
    leave();
    tray.options.on_activate("go_inbox", {"host-inbox", kNone});
    EXPECT_EQ(activations(), (std::vector{std::optional<std::string>("host-inbox")}));

    // A host that hands none: the window comes forward as well as it can.
    leave();
    tray.options.on_click({});
    EXPECT_EQ(activations(), (std::vector{kNone}));
    EXPECT_TRUE(app.main()->visible);
}

TEST_F(ActivationWays, TheMenuBarNeedsNoToken)
{
    leave();
    handle_menu_event(app, "open_main");
    EXPECT_EQ(activations(), (std::vector{kNone}));
}

// The notification server hands a token for the click that follows it (before ActionInvoked).
TEST(StartupNotification, TheLaunchTimeAndTheRemoveMessage)
{
    const std::pair<const char*, std::optional<std::uint32_t>> times[] = {
        {"xterm-1234-host-0_TIME5678", 5678u},
        {"a_TIME1_TIME42", 42u}, // the last marker counts
        {"launcher_TIME4294967295", 4294967295u},
        {"launcher_TIME4294967296", std::nullopt}, // beyond X's 32-bit time
        {"launcher_TIME0", std::nullopt}, // CurrentTime says nothing
        {"launcher_TIME", std::nullopt},
        {"launcher_TIME12x", std::nullopt},
        {"launcher_TIME-5", std::nullopt},
        {"no-time-here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, time] : times)
        EXPECT_EQ(startup_id_time(id), time) << id;

    struct Usable {
        std::uint32_t launch, now;
        bool usable;
    };
    const Usable usable[] = {
        {5000, 6000, true}, {6000, 6000, true}, {6001, 6000, false}, // from the future
        {4294967000u, 200, true}, // the clock wrapped since the launch
        {200, 4294967000u, false}, // a launch "after" a wrap yet to come
        {0, 6000, false}, // CurrentTime
        {5000, 0, false}, // the server's time unknown
    };
    for (const auto& c : usable)
        EXPECT_EQ(launch_time_usable(c.launch, c.now), c.usable) << c.launch << " at " << c.now;

    const std::pair<const char*, const char*> messages[] = {
        {"xterm-1234_TIME5678", "remove: ID=xterm-1234_TIME5678"},
        {"with space", "remove: ID=\"with space\""},
        {"q\"uote", "remove: ID=\"q\\\"uote\""},
        {"back\\slash", "remove: ID=\"back\\\\slash\""},
    };
    for (const auto& [id, message] : messages)
        EXPECT_EQ(startup_remove_message(id), message) << id;
}

TEST(NotificationClickToken, KeptForTheClickedNotificationOnly)
{
    NotificationBook book;
    book.shown(7, {"/inbox/5", "quillmere://inbox/5"});
    book.shown(8, {"/inbox/6", "quillmere://inbox/6"});
    EXPECT_EQ(book.token(7), kNone) << "no token before the server hands one";

    book.handed_token(7, "for-7");
    book.handed_token(99, "not-ours"); // never shown by this shell
    book.handed_token(8, ""); // an empty token is none
    EXPECT_EQ(book.token(7), "for-7");
    EXPECT_EQ(book.token(8), kNone);
    EXPECT_EQ(book.token(99), kNone);

    // A newer token for the same notification (a second click) replaces the first.
    book.handed_token(7, "for-7-again");
    EXPECT_EQ(book.token(7), "for-7-again");

    // A notification shown anew under the same id starts without one; a closed one has none.
    book.shown(7, {"/inbox/5", "quillmere://inbox/5"});
    EXPECT_EQ(book.token(7), kNone);
    book.handed_token(8, "for-8");
    EXPECT_EQ(book.take("/inbox/6"), std::vector<std::uint32_t>{8});
    EXPECT_EQ(book.token(8), kNone);
    book.shown(8, {"/inbox/6", "quillmere://inbox/6"});
    EXPECT_EQ(book.token(8), kNone) << "an id the server gives again starts afresh";
}

} // namespace
} // namespace quillmere
