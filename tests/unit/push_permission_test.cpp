/*
 * Checks what the shell tells the page about notifications and push: through commands, through a
 * snapshot file and through events on page loads. A freshly made state has unknown permission and
 * unavailable push, and the three ways have to agree on that. The other push states are handed
 * straight to push_snapshot.
 */
#include "app_state.h"
#include "commands.h"
#include "fake_app.h"
#include "links.h"
#include "notification_permission.h"
#include "push.h"
#include "main_window.h"

#include <QFile>
#include <gtest/gtest.h>

namespace quillmere {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::LogCapture;
using testing::TempDir;

// A command that fails marks the test as failed here and yields a json null. Since
// enable_notifications rightly answers null, this check is what tells its success from a failure.
json call(FakeApp& app, std::string_view name)
{
    const auto reply = app.command(name);
    EXPECT_TRUE(reply && reply->ok) << name;
    return reply ? json(reply->value) : json();
}

TEST(Permission, Texts)
{
    const std::pair<NotificationPermission, const char*> texts[] = {{NotificationPermission::Granted, "granted"},
        {NotificationPermission::Default, "default"}, {NotificationPermission::Denied, "denied"},
        {NotificationPermission::Silent, "silent"}, {NotificationPermission::Unknown, "unknown"}};
    for (const auto& [value, text] : texts)
        EXPECT_EQ(permission_text(value), text);
}

TEST(Permission, StaysUnknownWhateverThePageAsks)
{
    FakeApp app;
    app.make_state();
    EXPECT_EQ(call(app, "notification_permission"), "unknown");
    EXPECT_EQ(call(app, "enable_notifications"), nullptr);
    EXPECT_EQ(call(app, "notification_permission"), "unknown");
}

TEST(Push, SnapshotKeysInTheirOrderAndOnlyWhereTheStateHasThem)
{
    struct Case {
        const char* name;
        PushState state;
        const char* snapshot;
    };
    // Compared as dumped text because the order of keys matters: a plain nlohmann::json would sort
    // them, and state, token, bundleId, environment is not alphabetical.
    const Case cases[] = {
        {"unavailable", PushUnavailable{}, R"({"state":"unavailable"})"},
        {"pending", PushPending{}, R"({"state":"pending"})"},
        {"registered", PushRegistered{"tok", "production"},
            R"({"state":"registered","token":"tok","bundleId":"com.orvane.quillmere.desktop","environment":"production"})"},
        {"failed", PushFailed{"no entitlement"}, R"({"state":"failed","error":"no entitlement"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(push_snapshot(c.state, "com.orvane.quillmere.desktop").dump(), c.snapshot) << c.name;
}

TEST(Push, CommandAndTestFile)
{
    FakeApp app;
    app.make_state();
    EXPECT_EQ(call(app, "push_registration").dump(), R"({"state":"unavailable"})");

    TempDir dir;
    const auto path = dir.path() + "/push.json";
    {
        // The inner block closes this file, and so flushes it, before the snapshot is written to
        // the same path.
        QFile old(QString::fromStdString(path));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer content that must be gone");
    }
    LogCapture log;
    write_push_snapshot(app, path);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole content is compared, so any rest of the longer old text would show; there is no
    // newline at the end.
    EXPECT_EQ(file.readAll().toStdString(), "{\n  \"state\": \"unavailable\"\n}");
    EXPECT_TRUE(log.contains("INFO quillmere_desktop_lib::push: push: registration written to " + path));

    // The directory does not exist: the write leaves a warning and creates nothing.
    const auto missing = dir.path() + "/missing/push.json";
    write_push_snapshot(app, missing);
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::push: push: cannot write " + missing + ": "));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(missing)));
}

TEST(PageLoad, AnnouncesPermissionThenPushOnEveryLoad)
{
    FakeApp app;
    app.make_state();
    // create_main_window returns an error or nothing, so false means that the window was made.
    ASSERT_FALSE(create_main_window(app, false));
    using Event = std::pair<std::string, json>;
    // The second round proves that the events are sent for every load, not once per window;
    // clearing them first keeps the rounds apart.
    for (int load = 0; load < 2; ++load) {
        app.main()->events.clear();
        handle_page_load(app, QUrl("https://dash.example.com/"), true);
        EXPECT_EQ(app.main()->events,
            (std::vector<Event>{{"quillmere:notification-permission", {{"permission", "unknown"}}},
                {"quillmere:push", {{"state", "unavailable"}}}}));
    }
    // Heard by the documents that may call the shell: the dashboard's and the start page.
    EXPECT_EQ(app.main()->options.calling_origins,
        (std::vector<std::string>{"https://dash.example.com", "https://inbox.example.com", "app://localhost"}));
}

} // namespace
} // namespace quillmere
