/*
 * Follows the count of waiting conversations and the notification permission to the tray's menu,
 * tooltip and icon badge, and the count to the launcher. The wording functions and the parser for
 * the test switch are checked on their own first. The set_badge command and the --test-badge
 * switch both end in the counts held by TrayState and a number on the launcher. The tests with a
 * tray then rely on a division of work: apply_badge stores new counts and passes them on, while
 * refresh_tray brings the tray in line with what is stored, which also makes up for a change the
 * tray refused earlier.
 */
#include "app_state.h"
#include "commands.h"
#include "fake_app.h"
#include "module_state.h"
#include "startup.h"
#include "tray_status.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmere {
namespace {

TEST(Tray, WaitingSummary)
{
    struct Case {
        std::uint32_t count;
        std::optional<BadgeSplit> split;
        const char* text;
    };
    // A count of 0 wins over any split, and a split of two zeros falls back to the count.
    // Otherwise the split alone is worded and the count is not compared with it: 9 with a split of
    // 1 and 1 reads as 1 and 1. A part that is zero is left out, and each part has its own
    // singular.
    const Case cases[] = {
        {0, std::nullopt, "No one is waiting for you"},
        {0, BadgeSplit{2, 1}, "No one is waiting for you"},
        {3, BadgeSplit{0, 0}, "3 conversations waiting for you"},
        {3, BadgeSplit{1, 0}, "1 customer wants a person"},
        {5, BadgeSplit{2, 3}, "2 customers want a person \u00b7 3 wait for a reply"},
        {1, BadgeSplit{0, 1}, "1 waits for a reply"},
        {9, BadgeSplit{1, 1}, "1 customer wants a person \u00b7 1 waits for a reply"},
        {1, std::nullopt, "1 conversation waiting for you"},
        {2, std::nullopt, "2 conversations waiting for you"},
        {1000000, std::nullopt, "1000000 conversations waiting for you"},
        {4294967295u, BadgeSplit{4294967295u, 4294967295u},
            "4294967295 customers want a person \u00b7 4294967295 wait for a reply"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(waiting_summary(c.count, c.split), c.text) << c.count;
}

TEST(Tray, TestBadgeValues)
{
    struct Case {
        const char* value;
        std::optional<BadgeValue> badge;
    };
    // The text is cut at commas, each piece is trimmed of Unicode white space, and pieces that are
    // not numbers are skipped: "1,x,2" is read as 1 and 2. One number is a plain count; two are a
    // split whose sum is the count, held at 4294967295 instead of wrapping round. None, or three,
    // gives nothing. U+200B is not white space in Unicode, so it spoils its piece, and 4294967296
    // no longer fits the type.
    const Case cases[] = {
        {"2,3", BadgeValue{5, BadgeSplit{2, 3}}},
        {"4", BadgeValue{4, std::nullopt}},
        {"1,x,2", BadgeValue{3, BadgeSplit{1, 2}}},
        {"+7", BadgeValue{7, std::nullopt}},
        {" 5 ", BadgeValue{5, std::nullopt}},
        {"\u00a05\u3000", BadgeValue{5, std::nullopt}},
        {"2,\u2003+3\u0085", BadgeValue{5, BadgeSplit{2, 3}}},
        {"\u200b4", std::nullopt},
        {"1,2,3", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"4294967296", std::nullopt},
        {"4294967295", BadgeValue{4294967295u, std::nullopt}},
        {"4294967295,1", BadgeValue{4294967295u, BadgeSplit{4294967295u, 1}}},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"1.5", std::nullopt},
        {",,0,,", BadgeValue{0, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_test_badge(c.value), c.badge) << '"' << c.value << '"';
}

TEST(Tray, BadgeText)
{
    // The empty text for 0 means no badge. From 10 on the text stays "9+", so it never grows past
    // two characters.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, ""},
        {1, "1"},
        {9, "9"},
        {10, "9+"},
        {12, "9+"},
        {100, "9+"},
        {4294967295u, "9+"},
    };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(tray_badge_text(count), text) << count;
}

TEST(Tray, NoticeAndTooltip)
{
    // Unknown gets no notice, like Granted: the user is told that notifications are off only once
    // that has been established. Default offers to turn them on, while Denied and Silent lead to
    // the settings.
    EXPECT_FALSE(notice_label(NotificationPermission::Granted));
    EXPECT_FALSE(notice_label(NotificationPermission::Unknown));
    EXPECT_EQ(notice_label(NotificationPermission::Default), "Notifications are off: Turn On\u2026");
    EXPECT_EQ(notice_label(NotificationPermission::Denied), "Notifications are off: Open Settings\u2026");
    EXPECT_EQ(notice_label(NotificationPermission::Silent), "Notification banners are off: Open Settings\u2026");

    // The tooltip leaves out a count of 0 instead of saying that no one is waiting, as the menu
    // entry does. The last argument adds the part about notifications, which comes after the count
    // when both are present.
    EXPECT_EQ(tray_tooltip("Quillmere", {0, BadgeSplit{2, 1}}, false), "Quillmere");
    EXPECT_EQ(
        tray_tooltip("Quillmere", {3, BadgeSplit{0, 0}}, false), "Quillmere \u00b7 3 conversations waiting for you");
    EXPECT_EQ(tray_tooltip("Quillmere", {0, std::nullopt}, true), "Quillmere \u00b7 Notifications are off");
    EXPECT_EQ(tray_tooltip("Quillmere", {5, BadgeSplit{2, 3}}, true),
        "Quillmere \u00b7 2 customers want a person \u00b7 3 wait for a reply \u00b7 Notifications are off");
}

TEST(Badge, SetBadgeStoresTheCountsAndMarksTheLauncher)
{
    testing::FakeApp app;
    app.make_state();
    const auto set_badge = [&](const nlohmann::json& args) {
        const auto reply = app.command("set_badge", args);
        ASSERT_TRUE(reply && reply->ok);
        EXPECT_TRUE(reply->value.is_null());
    };
    set_badge({{"count", 5}, {"needsHuman", 2}, {"waiting", 3}});
    EXPECT_EQ(state_of<TrayState>(app)->badge_count.get(), 5u);
    EXPECT_EQ(state_of<TrayState>(app)->badge_split.get(), BadgeSplit(2, 3));
    // The split of 2 and 3 from the call before must be cleared here, not kept beside the new
    // count of 1.
    set_badge({{"count", 1}, {"needsHuman", 1}}); // one of the two alone: no split
    EXPECT_EQ(state_of<TrayState>(app)->badge_count.get(), 1u);
    EXPECT_FALSE(state_of<TrayState>(app)->badge_split.get());
    set_badge({{"count", 0}, {"needsHuman", 2}, {"waiting", 1}});
    // The launcher is given each count in turn, and 0 as well, or the 1 would stay on show.
    EXPECT_EQ(app.fake_launcher.shown, (std::vector<std::uint32_t>{5, 1, 0}));
}

TEST(Badge, TestSwitchAppliesOrWarns)
{
    testing::FakeApp app;
    app.make_state();
    testing::LogCapture log;
    // The switches are handled one after another. The first is applied; the two bad ones each log
    // a warning and leave the count of 5 alone, so the launcher is told just once.
    handle_arguments(app, {"quillmere-desktop", "--test-badge=2,3", "--test-badge=1,2,3", "--test-badge=x"});
    EXPECT_EQ(state_of<TrayState>(app)->badge_count.get(), 5u);
    EXPECT_EQ(state_of<TrayState>(app)->badge_split.get(), BadgeSplit(2, 3));
    EXPECT_EQ(app.fake_launcher.shown, (std::vector<std::uint32_t>{5}));
    EXPECT_TRUE(log.contains(
        "WARN quillmere_desktop_lib::links: --test-badge: expected <count> or <needsHuman>,<waiting>, got 1,2,3"));
    EXPECT_TRUE(log.contains("--test-badge: expected <count> or <needsHuman>,<waiting>, got x"));
}

// Starts each test with a state, a main window and a tray already built. build_tray returns an
// error, so false means that it worked. The tray pointer is borrowed from app and taken only once:
// a test that builds again has to read app.fake_tray anew.
class TrayMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.make_state();
        app.add_main_window();
        ASSERT_FALSE(build_tray(app));
        tray = app.fake_tray.get();
    }
    // Only stores the permission. The menu and tooltip stay as they are until refresh_tray or
    // apply_badge runs.
    void set_permission(NotificationPermission permission) { app.state()->notification_permission.set(permission); }

    testing::FakeApp app;
    testing::FakeTray* tray = nullptr;
};

TEST_F(TrayMenu, BuiltAsAtStartUp)
{
    EXPECT_EQ(tray->options.id, "main");
    EXPECT_EQ(tray->tooltip, "Quillmere");
    EXPECT_EQ(tray->labels(),
        (std::vector<std::string>{"Open Quillmere", "No one is waiting for you", "-", "Inbox", "Team", "Settings\u2026",
            "Hide Message Text in Notifications", "-", "Start at Login", "Check for Updates\u2026", "-",
            "Quit Quillmere"}));
    std::vector<std::string> ids;
    for (const auto& item : tray->menu) {
        ids.push_back(item.id);
        EXPECT_TRUE(item.accelerator.empty()) << item.id;
        // Only the count entry is disabled, because nobody is waiting yet. Separators have an
        // empty id and pass as enabled.
        EXPECT_EQ(item.enabled, item.id != "tray_count") << item.id;
    }
    EXPECT_EQ(ids,
        (std::vector<std::string>{"open_main", "tray_count", "", "go_inbox", "go_team", "settings", "hide_message_text",
            "", "autostart", "check_updates", "", "quit"}));
    EXPECT_EQ(tray->entry("autostart")->kind, platform::MenuItemKind::Check);
    EXPECT_FALSE(tray->entry("autostart")->checked);

    // The check mark is taken from the autostart setting while the tray is being built, so the
    // test builds a second time to see it.
    app.fake_autostart.on = true;
    ASSERT_FALSE(build_tray(app));
    EXPECT_TRUE(app.fake_tray->entry("autostart")->checked);
}

TEST_F(TrayMenu, ClicksAndEntriesGoToTheMenusHandler)
{
    auto& main = *app.main();
    // Hidden and minimized at once, so the click has to undo both and then give the window the
    // focus.
    main.visible = false;
    main.minimized = true;
    tray->options.on_click({});
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);

    main.visible = false;
    tray->options.on_activate("open_main", {});
    EXPECT_TRUE(main.visible);
    // The notice is not in the menu now, but its handler can still be called and must not end the
    // program. exit_code is optional: empty means no exit was asked for, whereas the 0 after
    // "quit" is a value.
    tray->options.on_activate("notifications_off", {});
    EXPECT_FALSE(app.exit_code);
    tray->options.on_activate("quit", {});
    EXPECT_EQ(app.exit_code, 0);
}

TEST_F(TrayMenu, BadgeReachesEntryTooltipAndLauncher)
{
    apply_badge(app, {5, BadgeSplit{2, 3}});
    EXPECT_EQ(tray->entry("tray_count")->label, "2 customers want a person \u00b7 3 wait for a reply");
    EXPECT_TRUE(tray->entry("tray_count")->enabled);
    EXPECT_EQ(tray->tooltip, "Quillmere \u00b7 2 customers want a person \u00b7 3 wait for a reply");

    // The split of 2 and 1 is still passed along, but with a count of 0 it must show up neither in
    // the entry nor in the tooltip.
    apply_badge(app, {0, BadgeSplit{2, 1}});
    EXPECT_EQ(tray->entry("tray_count")->label, "No one is waiting for you");
    EXPECT_FALSE(tray->entry("tray_count")->enabled);
    EXPECT_EQ(tray->tooltip, "Quillmere");
    EXPECT_EQ(app.fake_launcher.shown, (std::vector<std::uint32_t>{5, 0}));

    // A tray that refuses every change: the counts are stored and the launcher still follows.
    tray->fail = "the tray went away";
    apply_badge(app, {3, std::nullopt});
    EXPECT_EQ(state_of<TrayState>(app)->badge_count.get(), 3u);
    // Label and badge still show the count of 0, the last change the tray accepted.
    EXPECT_EQ(tray->entry("tray_count")->label, "No one is waiting for you");
    EXPECT_EQ(tray->badge, "");
    EXPECT_EQ(app.fake_launcher.shown.back(), 3u);
    tray->fail.reset();
    // No counts are passed here: the 3 comes from TrayState, where it was stored in spite of the
    // failure.
    refresh_tray(app);
    EXPECT_EQ(tray->entry("tray_count")->label, "3 conversations waiting for you");
    EXPECT_EQ(tray->badge, "3");
}

TEST_F(TrayMenu, IconBadgeFollowsTheCount)
{
    // Up, past what the badge shows, and back to the plain icon.
    const std::pair<std::uint32_t, const char*> steps[] = {{3, "3"}, {12, "9+"}, {0, ""}, {1, "1"}};
    for (const auto& [count, text] : steps) {
        // The count is set past apply_badge on purpose, to show that refresh_tray works from the
        // stored value alone.
        state_of<TrayState>(app)->badge_count.set(count);
        refresh_tray(app);
        EXPECT_EQ(tray->badge, text) << count;
    }
}

TEST_F(TrayMenu, NoticeFollowsThePermission)
{
    struct Step {
        NotificationPermission permission;
        std::uint32_t count;
        const char* first_label;
        const char* tooltip;
    };
    // The order matters, as the menu carries over from step to step. Default to Silent must change
    // the label of a notice already there, Silent to Granted must take it out, and Denied must put
    // it back in.
    const Step steps[] = {
        {NotificationPermission::Unknown, 0, "Open Quillmere", "Quillmere"},
        {NotificationPermission::Default, 0, "Notifications are off: Turn On\u2026",
            "Quillmere \u00b7 Notifications are off"},
        {NotificationPermission::Silent, 2, "Notification banners are off: Open Settings\u2026",
            "Quillmere \u00b7 2 conversations waiting for you \u00b7 Notifications are off"},
        {NotificationPermission::Granted, 2, "Open Quillmere", "Quillmere \u00b7 2 conversations waiting for you"},
        {NotificationPermission::Denied, 0, "Notifications are off: Open Settings\u2026",
            "Quillmere \u00b7 Notifications are off"},
        {NotificationPermission::Unknown, 0, "Open Quillmere", "Quillmere"},
    };
    for (const auto& step : steps) {
        // The permission has to be stored first, since apply_badge is the only call here that
        // updates the tray, and it shows both.
        set_permission(step.permission);
        apply_badge(app, {step.count, std::nullopt});
        EXPECT_EQ(tray->menu.front().label, step.first_label) << step.first_label;
        EXPECT_EQ(tray->tooltip, step.tooltip);
        const auto notices = std::count_if(
            tray->menu.begin(), tray->menu.end(), [](const auto& item) { return item.id == "notifications_off"; });
        EXPECT_EQ(notices, notice_label(step.permission) ? 1 : 0) << "never a second notice entry";
        // Twelve entries as built, separators included, and the notice as the thirteenth at the
        // top.
        EXPECT_EQ(tray->menu.size(), notice_label(step.permission) ? 13u : 12u);
    }
}

TEST_F(TrayMenu, NoticeRetriedAfterAFailedChange)
{
    set_permission(NotificationPermission::Denied);
    tray->fail = "busy";
    refresh_tray(app);
    EXPECT_EQ(tray->menu.front().id, "open_main");
    // The shown flag records what the tray really has, not what is wanted. It stays false after
    // the refused change, so the next refresh still finds something to do and tries again.
    EXPECT_FALSE(state_of<TrayState>(app)->notice_entry.get()->shown);
    tray->fail.reset();
    refresh_tray(app);
    EXPECT_EQ(tray->menu.front().id, "notifications_off");
    EXPECT_TRUE(state_of<TrayState>(app)->notice_entry.get()->shown);

    // The same in the other direction: if the flag were cleared although the removal failed, the
    // next refresh would take the notice for gone and leave it in the menu.
    set_permission(NotificationPermission::Granted);
    tray->fail = "busy";
    refresh_tray(app);
    EXPECT_TRUE(state_of<TrayState>(app)->notice_entry.get()->shown) << "a failed removal leaves it shown";
    tray->fail.reset();
    refresh_tray(app);
    EXPECT_EQ(tray->menu.front().id, "open_main");
    EXPECT_FALSE(state_of<TrayState>(app)->notice_entry.get()->shown);
}

TEST(TrayBuild, NoStatusAreaWarnsAndABrokenTrayFails)
{
    testing::FakeApp app;
    app.make_state();
    app.tray_host = false;
    {
        testing::LogCapture log;
        // Having no status area is not an error: the result is empty, and only the log tells that
        // a closed window cannot be brought back from a tray.
        EXPECT_FALSE(build_tray(app));
        EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib: no system tray on this desktop: a closed window comes "
                                 "back by starting Quillmere again"));
    }
    // Counts before and without a tray are still stored and shown on the launcher.
    testing::FakeApp bare;
    bare.make_state();
    // build_tray was not called for this app, so apply_badge has to manage without a tray.
    apply_badge(bare, {4, std::nullopt});
    EXPECT_EQ(state_of<TrayState>(bare)->badge_count.get(), 4u);
    EXPECT_EQ(bare.fake_launcher.shown, (std::vector<std::uint32_t>{4}));

    // tray_host is still false here, yet the error comes back unchanged: an image that cannot be
    // decoded is a failure even on a desktop with no status area.
    app.tray_error = "the embedded tray image cannot be decoded";
    EXPECT_EQ(build_tray(app), app.tray_error);
}

} // namespace
} // namespace quillmere
