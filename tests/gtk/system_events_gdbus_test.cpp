// Sleep and the network's return as the shell hears them: logind written here on a private bus
// of its own, and a network monitor whose connectivity the test sets.

#include "dbus_peer_fixture.h"
#include "gtk/system_events_gdbus.h"
#include "log_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A network monitor whose connectivity the test sets; it tells as GIO's own monitors do, the
// property's notification then network-changed.
struct FakeMonitor {
    // The parent instance must come first: GObject treats a pointer to the object as a pointer to
    // this struct, and the casts below rely on the same layout.
    GObject parent;
    GNetworkConnectivity connectivity;
};
struct FakeMonitorClass {
    GObjectClass parent_class;
};

namespace {
// Property ids start at 1 because GObject reserves 0.
enum { kAvailable = 1, kMetered, kConnectivity };
// No interface method is filled in: the tests drive this monitor through its properties and
// signals alone.
void fake_monitor_iface_init(GNetworkMonitorInterface*) { }
// A network monitor is initable; this one has nothing to set up.
void fake_initable_iface_init(GInitableIface* iface)
{
    iface->init = [](GInitable*, GCancellable*, GError**) -> gboolean { return TRUE; };
}
} // namespace

// GNetworkMonitor has GInitable as a prerequisite, so GInitable is added first; in the other order
// GObject would refuse the monitor interface. The macro also declares the class and instance init
// functions defined below.
G_DEFINE_TYPE_WITH_CODE(FakeMonitor, fake_monitor, G_TYPE_OBJECT,
    G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, fake_initable_iface_init)
        G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, fake_monitor_iface_init))

static void fake_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    const auto* self = reinterpret_cast<FakeMonitor*>(object);
    switch (id) {
    case kAvailable:
        // Availability is derived from the one stored field, so the two cannot disagree: LIMITED
        // and PORTAL count as available, only LOCAL does not.
        g_value_set_boolean(value, self->connectivity != G_NETWORK_CONNECTIVITY_LOCAL);
        break;
    case kMetered:
        g_value_set_boolean(value, FALSE);
        break;
    case kConnectivity:
        g_value_set_enum(value, self->connectivity);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

static void fake_monitor_class_init(FakeMonitorClass* klass)
{
    auto* object = G_OBJECT_CLASS(klass);
    object->get_property = fake_monitor_get_property;
    // An interface only describes its properties; the class has to override each one to give it an
    // id that get_property can answer.
    g_object_class_override_property(object, kAvailable, "network-available");
    g_object_class_override_property(object, kMetered, "network-metered");
    g_object_class_override_property(object, kConnectivity, "connectivity");
}

static void fake_monitor_init(FakeMonitor* self)
{
    // GObject hands over zeroed memory, and zero is no GNetworkConnectivity value, so a valid one
    // is set before anyone reads it.
    self->connectivity = G_NETWORK_CONNECTIVITY_FULL;
}

namespace quillmere::platform {
namespace {

using testing::PrivateBus;
using testing::run_until;
using testing::settle;

constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

void set_connectivity(GNetworkMonitor* monitor, GNetworkConnectivity connectivity)
{
    // The field is set before either signal goes out, so a listener that reads the property in its
    // handler sees the new value. Both signals are sent even when the value is the same as before,
    // which the "online all along" case needs.
    reinterpret_cast<FakeMonitor*>(monitor)->connectivity = connectivity;
    g_object_notify(G_OBJECT(monitor), "connectivity");
    g_signal_emit_by_name(monitor, "network-changed", connectivity != G_NETWORK_CONNECTIVITY_LOCAL);
}

TEST(GdbusSystemEvents, AWakeUpIsHeardOnceFromTheLoginManagerAlone)
{
    PrivateBus system_bus;
    if (!system_bus.started())
        GTEST_SKIP() << "no private bus: " << system_bus.error();
    const auto shell = system_bus.connect();
    // Without a monitor only the sleep half is under test. The watch begins while nobody owns the
    // login manager's name yet, so it must also work for an owner that appears later.
    GdbusSystemEvents events(shell.get(), nullptr);
    int resumes = 0;
    events.watch({[&] { ++resumes; }, {}});

    // The login manager starts after the shell.
    const auto logind = system_bus.connect();
    ASSERT_TRUE(testing::own_name(logind.get(), "org.freedesktop.login1"));
    testing::emit(logind.get(), kLogin1Path, kManager, "PrepareForSleep", g_variant_new("(b)", TRUE));
    // A signal that must not count leaves no condition to wait for, so the connection is settled
    // before the counter is read. Without that the check could pass merely because the signal had
    // not arrived yet.
    settle(shell.get());
    EXPECT_EQ(resumes, 0) << "going to sleep is no wake-up";
    testing::emit(logind.get(), kLogin1Path, kManager, "PrepareForSleep", g_variant_new("(b)", FALSE));
    ASSERT_TRUE(run_until([&] { return resumes == 1; }));

    const auto stranger = system_bus.connect();
    // Path, interface, member and argument are those of a real wake-up; only the sender differs.
    testing::emit(stranger.get(), kLogin1Path, kManager, "PrepareForSleep", g_variant_new("(b)", FALSE));
    settle(shell.get());
    EXPECT_EQ(resumes, 1) << "only the login manager says the machine woke";

    // New handlers take the place of the old ones.
    int later = 0;
    events.watch({[&] { ++later; }, {}});
    testing::emit(logind.get(), kLogin1Path, kManager, "PrepareForSleep", g_variant_new("(b)", FALSE));
    ASSERT_TRUE(run_until([&] { return later == 1; }));
    // The old counter stays at 1 while the new one moves: the second watch replaces the handlers
    // and does not add to them.
    EXPECT_EQ(resumes, 1);
}

TEST(GdbusSystemEvents, TheNetworkCountsAsBackWhenFullConnectivityReturns)
{
    struct Case {
        const char* what;
        GNetworkConnectivity start;
        std::vector<GNetworkConnectivity> then;
        int returns;
    };
    // In "lost and back twice" LOCAL then FULL makes one return, LIMITED then FULL the second. The
    // network stays available throughout LIMITED, so the count has to follow connectivity, not
    // availability.
    const std::vector<Case> cases = {
        {"back from no network", G_NETWORK_CONNECTIVITY_LOCAL, {G_NETWORK_CONNECTIVITY_FULL}, 1},
        {"online all along", G_NETWORK_CONNECTIVITY_FULL, {G_NETWORK_CONNECTIVITY_FULL}, 0},
        {"lost and back twice", G_NETWORK_CONNECTIVITY_FULL,
            {G_NETWORK_CONNECTIVITY_LOCAL, G_NETWORK_CONNECTIVITY_FULL, G_NETWORK_CONNECTIVITY_LIMITED,
                G_NETWORK_CONNECTIVITY_FULL},
            2},
        {"a captive portal is not the way back", G_NETWORK_CONNECTIVITY_LOCAL,
            {G_NETWORK_CONNECTIVITY_PORTAL, G_NETWORK_CONNECTIVITY_LIMITED}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GOwned<GNetworkMonitor> monitor(G_NETWORK_MONITOR(g_object_new(fake_monitor_get_type(), nullptr)));
        // Set directly, without signals: this is the state the watcher finds when it is made, not
        // a change it should hear.
        reinterpret_cast<FakeMonitor*>(monitor.get())->connectivity = c.start;
        int returns = 0;
        {
            GdbusSystemEvents events(nullptr, monitor.get());
            events.watch({{}, [&] { ++returns; }});
            for (const auto connectivity : c.then)
                set_connectivity(monitor.get(), connectivity);
            // No main loop runs between the changes and this check, so the handler must have been
            // called during the signal emission itself.
            EXPECT_EQ(returns, c.returns);
        }
        // Gone, it hears no more.
        set_connectivity(monitor.get(), G_NETWORK_CONNECTIVITY_LOCAL);
        // Going from LOCAL to FULL would count as a return if a handler were still connected.
        set_connectivity(monitor.get(), G_NETWORK_CONNECTIVITY_FULL);
        EXPECT_EQ(returns, c.returns);
    }
}

TEST(GdbusSystemEvents, WhatCannotBeWatchedIsSaidOnce)
{
    PrivateBus system_bus;
    if (!system_bus.started())
        GTEST_SKIP() << "no private bus: " << system_bus.error();
    const auto shell = system_bus.connect();
    const GOwned<GNetworkMonitor> monitor(G_NETWORK_MONITOR(g_object_new(fake_monitor_get_type(), nullptr)));
    const std::string sleep = "this desktop does not say when the machine wakes from sleep";
    const std::string network = "no network information backend: the network's return is not watched";
    struct Case {
        GDBusConnection* bus;
        GNetworkMonitor* network;
        std::vector<std::string> said;
    };
    // All four combinations of bus and monitor: each missing source brings its own line, sleep
    // before network, and with both present nothing is logged.
    for (const auto& c : std::vector<Case>{{shell.get(), monitor.get(), {}}, {nullptr, monitor.get(), {sleep}},
             {shell.get(), nullptr, {network}}, {nullptr, nullptr, {sleep, network}}}) {
        std::vector<std::string> lines;
        log::init_for_test("info", &lines);
        {
            GdbusSystemEvents events(c.bus, c.network);
            events.watch({});
            // The second watch must add no line; otherwise the size check below fails.
            events.watch({});
        }
        // The log is pointed away from lines before that vector goes out of scope, and after
        // events is gone, so anything logged on its way out is counted too.
        log::init_for_test(log::kDefaultFilter, nullptr);
        // Fatal on a mismatch, because the loop below uses the same index for both lists.
        ASSERT_EQ(lines.size(), c.said.size());
        for (std::size_t at = 0; at < lines.size(); ++at)
            EXPECT_NE(lines[at].find("quillmere_desktop_lib: " + c.said[at]), std::string::npos) << lines[at];
    }
}

} // namespace
} // namespace quillmere::platform
