// The accessibility status as the bus launcher tells it, with a launcher written here on a
// private bus: read at start without starting one, followed through its property changes and
// its comings and goings.

#include "dbus_peer_fixture.h"
#include "gtk/accessibility_status_gdbus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace quillmere::platform {
namespace {

using testing::PrivateBus;
using testing::run_until;
using testing::ServedObject;
using testing::settle;

constexpr const char* kLauncherXml = R"(<node><interface name="org.a11y.Status">
  <property name="IsEnabled" type="b" access="readwrite"/>
  <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
</interface></node>)";

// at-spi-bus-launcher as far as the status goes.
class FakeLauncher {
public:
    FakeLauncher(const PrivateBus& bus, bool enabled, bool screen_reader) : m_peer(bus.connect())
    {
        m_object = std::make_unique<ServedObject>(
            m_peer.get(), "/org/a11y/bus", kLauncherXml, [](const std::string&, GVariant*, GDBusMethodInvocation*) {});
        set(enabled, screen_reader);
        // The name is claimed last, so a watcher that reacts to it finds the object and both
        // properties already in place.
        EXPECT_TRUE(testing::own_name(m_peer.get(), "org.a11y.Bus"));
    }

    ~FakeLauncher()
    {
        // The object goes while its connection is still open; closing the connection then makes
        // the bus release the name.
        m_object.reset();
        g_dbus_connection_close_sync(m_peer.get(), nullptr, nullptr);
    }

    void set(bool enabled, bool screen_reader)
    {
        m_object->properties["IsEnabled"] = take_variant(g_variant_new_boolean(enabled));
        m_object->properties["ScreenReaderEnabled"] = take_variant(g_variant_new_boolean(screen_reader));
    }

    // The text is parsed as a GVariant format string, so a malformed one aborts the test and a
    // percent sign would ask for an argument.
    void changed(const char* parameters)
    {
        testing::emit(m_peer.get(), "/org/a11y/bus", "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new_parsed(parameters));
    }

private:
    GOwned<GDBusConnection> m_peer;
    std::unique_ptr<ServedObject> m_object;
};

TEST(GdbusAccessibilityStatus, FollowsTheLauncherWithoutEverStartingIt)
{
    PrivateBus bus;
    if (!bus.started())
        GTEST_SKIP() << "no private bus: " << bus.error();
    const auto activated = bus.dir() / "activated";
    // Activating the service would create the marker file, so its absence shows that nobody
    // started it.
    bus.add_service("org.a11y.Bus", "/usr/bin/touch " + activated.string());
    const auto session = bus.connect();
    std::vector<AssistiveTechStatus> heard;
    auto watch = std::make_unique<GdbusAccessibilityStatus>(
        session.get(), [&](AssistiveTechStatus status) { heard.push_back(status); });
    auto hears
        = [&](std::vector<AssistiveTechStatus> expected) { return run_until([&] { return heard == expected; }); };

    // No launcher: nothing runs, and asking starts none.
    ASSERT_TRUE(hears({{false, false}}));
    EXPECT_FALSE(std::filesystem::exists(activated));

    auto launcher = std::make_unique<FakeLauncher>(bus, true, false);
    ASSERT_TRUE(hears({{false, false}, {true, false}}));

    struct Step {
        const char* what;
        const char* signal;
        AssistiveTechStatus then;
    };
    // Rows two and three must add no report. Row four carries no value, so only a fresh read can
    // give {false, true}.
    const std::vector<Step> steps = {
        {"a screen reader starts", "('org.a11y.Status', {'ScreenReaderEnabled': <true>}, @as [])", {true, true}},
        {"another interface's change", "('org.a11y.Bus', {'IsEnabled': <false>}, @as [])", {true, true}},
        {"the same again", "('org.a11y.Status', {'IsEnabled': <true>}, @as [])", {true, true}},
        {"invalidated: read again", "('org.a11y.Status', @a{sv} {}, ['IsEnabled'])", {false, true}},
    };
    auto expected = heard;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // What a read would find now.
        launcher->set(step.then.active, step.then.screen_reader);
        launcher->changed(step.signal);
        if (expected.back() != step.then)
            expected.push_back(step.then);
        ASSERT_TRUE(hears(expected));
        // For an unchanged row the wait above succeeds at once, so settle and compare again to
        // catch a late extra report.
        settle(session.get());
        EXPECT_EQ(heard, expected);
    }

    launcher.reset();
    expected.push_back({false, false});
    ASSERT_TRUE(hears(expected));
    launcher = std::make_unique<FakeLauncher>(bus, true, true);
    expected.push_back({true, true});
    ASSERT_TRUE(hears(expected));

    // The watch goes first: if it were still alive, the launcher's leaving would add {false,
    // false} after the last {true, true}.
    watch.reset();
    launcher.reset();
    settle(session.get());
    EXPECT_EQ(heard, expected) << "a watch that has gone tells nothing";
}

} // namespace
} // namespace quillmere::platform
