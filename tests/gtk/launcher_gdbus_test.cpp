// The launcher entry as a dock on the bus hears it: every Update carries the whole state.

#include "dbus_peer_fixture.h"
#include "gtk/launcher_gdbus.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using testing::PrivateBus;
using testing::run_until;

// Holds copies, because the strings handed to the signal callback belong to the message and go
// with it.
struct Update {
    std::string path;
    std::string uri;
    // The properties as GVariant prints them, keys in order.
    std::string properties;
};

TEST(GdbusLauncher, EachChangeSendsTheWholeEntryToTheDocks)
{
    PrivateBus bus;
    // A machine that cannot start a bus skips the test instead of failing it.
    if (!bus.started())
        GTEST_SKIP() << "no private bus: " << bus.error();
    // Two connections, so what the dock sees has really travelled over the bus.
    const auto shell = bus.connect();
    const auto dock = bus.connect();
    std::vector<Update> updates;
    // Sender, path and first argument are left open: an Update sent from a wrong path is still
    // recorded and fails the path check below, instead of ending in a bare timeout.
    const auto id = g_dbus_connection_signal_subscribe(
        dock.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
            gpointer data) {
            const gchar* uri = nullptr;
            GVariant* raw = nullptr;
            // `&s` borrows the string from the parameters, while `@a{sv}` hands over a new
            // reference, which is why only the second is put into an owner.
            g_variant_get(parameters, "(&s@a{sv})", &uri, &raw);
            const auto properties = take_variant(raw);
            // Sorted, so the print does not depend on the order the shell wrote them in.
            GVariantBuilder sorted;
            g_variant_builder_init(&sorted, G_VARIANT_TYPE("a{sv}"));
            // The map does the sorting: entries go in as they were sent and are written into a new
            // dictionary by key.
            std::map<std::string, GOwnedVariant> by_key;
            GVariantIter iter;
            g_variant_iter_init(&iter, properties.get());
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // `g_variant_iter_next` gives a new reference to the value in each round, and the
            // map's owner takes it over; the key is only borrowed, so it is copied into the map.
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value))
                by_key[key] = GOwnedVariant(value);
            for (const auto& [name, held] : by_key)
                g_variant_builder_add(&sorted, "{sv}", name.c_str(), held.get());
            const auto print = take_variant(g_variant_builder_end(&sorted));
            // TRUE prints the types too, so a count sent as another integer type would not match
            // `int64 3`.
            static_cast<std::vector<Update>*>(data)->push_back(
                {path, uri, take_string(g_variant_print(print.get(), TRUE))});
        },
        &updates, nullptr);
    // The subscription is a message to the bus as well; it must have arrived before the launcher
    // sends anything, or the first Update could be missed.
    testing::settle(dock.get());

    GdbusLauncher launcher(shell.get(), "com.orvane.quillmere.desktop");
    struct Step {
        std::function<void()> change;
        const char* properties;
    };
    // The steps build on each other. Setting the count to 0 hides it but leaves progress at 0.25,
    // and clearing the progress puts it back to 0.0 while the count stays as it was.
    const std::vector<Step> steps = {
        {[&] { launcher.show_waiting(3); },
            "{'count': <int64 3>, 'count-visible': <true>, 'progress': <0.0>, 'progress-visible': <false>}"},
        {[&] { launcher.show_progress(0.25); },
            "{'count': <int64 3>, 'count-visible': <true>, 'progress': <0.25>, 'progress-visible': <true>}"},
        {[&] { launcher.show_waiting(0); },
            "{'count': <int64 0>, 'count-visible': <false>, 'progress': <0.25>, 'progress-visible': <true>}"},
        {[&] { launcher.show_progress(std::nullopt); },
            "{'count': <int64 0>, 'count-visible': <false>, 'progress': <0.0>, 'progress-visible': <false>}"},
    };
    for (std::size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE(at);
        steps[at].change();
        // Waits for exactly one more Update, so a change that sends nothing fails here, at its own
        // step.
        ASSERT_TRUE(run_until([&] { return updates.size() == at + 1; }));
        EXPECT_EQ(updates[at].path, "/com/orvane/quillmere/launcher");
        // The launcher appends `.desktop` to the identifier it was given, and this identifier
        // already ends in that word, hence the doubled ending.
        EXPECT_EQ(updates[at].uri, "application://com.orvane.quillmere.desktop.desktop");
        EXPECT_EQ(updates[at].properties, steps[at].properties);
    }
    // The callback holds a bare pointer to `updates`, so it is taken off before the vector goes.
    g_dbus_connection_signal_unsubscribe(dock.get(), id);
}

} // namespace
} // namespace quillmere::platform
