/*
 * Checks the texts made from the waiting counts and the notification permission, and the two ways
 * a count gets in. waiting_summary, parse_test_badge, notice_label and tray_tooltip are called
 * directly with fixed input. The set_badge command and the --test-badge switch go through a
 * FakeApp, and both must end in the same places: the count and split in the app's state and the
 * number on the fake launcher.
 */
#include "commands.h"
#include "fake_app.h"
#include "lib.h"
#include "tray.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(Tray, WaitingSummary)
{
    struct Case {
        std::uint32_t count;
        std::optional<BadgeSplit> split;
        const char* text;
    };
    // The split decides the words when it holds a number, the count when there is no split or it
    // is {0, 0}; a count of 0 beats both. The two need not agree: 9 with {1, 1} is worded from the
    // split.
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
    // Pieces between commas that are not numbers are skipped. One number left is a count, two are
    // a split with their sum as the count: ,,0,, gives 0, and 1,x,2 gives 3. A sum past 32 bits is
    // held at 4294967295, but a single piece past it is no number at all.
    const Case cases[] = {
        {"2,3", BadgeValue{5, BadgeSplit{2, 3}}},
        {"4", BadgeValue{4, std::nullopt}},
        {"1,x,2", BadgeValue{3, BadgeSplit{1, 2}}},
        {"+7", BadgeValue{7, std::nullopt}},
        {" 5 ", BadgeValue{5, std::nullopt}},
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

TEST(Tray, NoticeAndTooltip)
{
    // No label means no notice in the menu; an Unknown permission is not reported as a missing
    // one.
    EXPECT_FALSE(notice_label(NotificationPermission::Granted));
    EXPECT_FALSE(notice_label(NotificationPermission::Unknown));
    EXPECT_EQ(notice_label(NotificationPermission::Default), "Notifications are off: Turn On\u2026");
    EXPECT_EQ(notice_label(NotificationPermission::Denied), "Notifications are off: Open Settings\u2026");
    EXPECT_EQ(notice_label(NotificationPermission::Silent), "Notification banners are off: Open Settings\u2026");

    // With a count of 0 even a split of {2, 1} adds nothing to the name.
    EXPECT_EQ(tray_tooltip("Quillmere", {0, BadgeSplit{2, 1}}, false), "Quillmere");
    EXPECT_EQ(tray_tooltip("Quillmere", {3, BadgeSplit{0, 0}}, false), "Quillmere \u00b7 3 conversations waiting for you");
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
    EXPECT_EQ(app.state()->badge_count.get(), 5u);
    EXPECT_EQ(app.state()->badge_split.get(), BadgeSplit(2, 3));
    set_badge({{"count", 1}, {"needsHuman", 1}}); // one of the two alone: no split
    EXPECT_EQ(app.state()->badge_count.get(), 1u);
    // A split left over from the call before would contradict the new count.
    EXPECT_FALSE(app.state()->badge_split.get());
    set_badge({{"count", 0}, {"needsHuman", 2}, {"waiting", 1}});
    EXPECT_EQ(app.fake_launcher.shown, (std::vector<std::uint32_t>{5, 1, 0}));
}

TEST(Badge, TestSwitchAppliesOrWarns)
{
    testing::FakeApp app;
    app.make_state();
    testing::LogCapture log;
    handle_arguments(app, {"quillmere-desktop", "--test-badge=2,3", "--test-badge=1,2,3", "--test-badge=x"});
    EXPECT_EQ(app.state()->badge_count.get(), 5u);
    EXPECT_EQ(app.state()->badge_split.get(), BadgeSplit(2, 3));
    // One entry: the refused values never get as far as the launcher.
    EXPECT_EQ(app.fake_launcher.shown, (std::vector<std::uint32_t>{5}));
    EXPECT_TRUE(log.contains(
        "WARN quillmere_desktop_lib::links: --test-badge: expected <count> or <needsHuman>,<waiting>, got 1,2,3"));
    EXPECT_TRUE(log.contains("--test-badge: expected <count> or <needsHuman>,<waiting>, got x"));
}

} // namespace
} // namespace quillmere
