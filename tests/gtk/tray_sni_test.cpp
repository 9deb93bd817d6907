// The StatusNotifierItem tray against a private bus, read and clicked as a desktop's status area
// does it: a watcher written here takes the item's registration, and the host's side reads the
// item's properties and its dbusmenu, clicks the icon and the entries, and hears the signals.

#include "gtk/gtk_tray.h"
#include "tray_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using testing::call;
using testing::menu_item;
using testing::run_until;
using testing::spin_for;

// Runs the tray over a real bus with two parties: the tray on item_bus, and a FakeWatcher whose
// separate connection serves as both watcher and host. The fixture builds the tray with make() and
// wraps the host's D-Bus calls in helpers that unpack the replies into plain strings, maps and
// byte vectors. Registrations and signals collect in the watcher, while menu choices and icon
// clicks collect in the fixture through the tray's callbacks. Signals and registrations arrive
// only as the main loop runs, so tests wait for them with run_until() before they compare. These
// lists are never emptied, so expected counts are running totals within a test.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

constexpr const char* kWatcherXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)xml";

// A StatusNotifierWatcher with its host on a connection of its own: it records the services
// registered with it and every signal of items and menus on the bus.
class FakeWatcher {
public:
    // Registers the object and subscribes to the signals first and asks for the well-known name
    // last. A tray that reacts to the name's appearance therefore finds an object to register
    // with, and its first signals are already being recorded.
    explicit FakeWatcher(GOwned<GDBusConnection> bus) : m_bus(std::move(bus))
    {
        m_node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        // The table holds no state of its own: the watcher comes in as user data, so one static
        // table serves each FakeWatcher a test creates.
        static const GDBusInterfaceVTable vtable{
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer self) {
                if (std::string_view(method) == "RegisterStatusNotifierItem") {
                    const gchar* service = nullptr;
                    // "&s" borrows the text from the message's parameters, and emplace_back makes
                    // the copy that outlives the call.
                    g_variant_get(parameters, "(&s)", &service);
                    static_cast<FakeWatcher*>(self)->registered.emplace_back(service);
                }
                // A null value stands for an empty reply, which fits both methods since neither
                // has an out argument. RegisterStatusNotifierHost is answered this way too, but
                // leaves no record.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer) -> GVariant* {
                // The interface has just two properties, so whatever is not ProtocolVersion is
                // IsStatusNotifierHostRegistered, and the answer is that a host is present.
                return std::string_view(name) == "ProtocolVersion" ? g_variant_new_int32(0)
                                                                   : g_variant_new_boolean(TRUE);
            },
            nullptr, {}};
        m_object = g_dbus_connection_register_object(
            m_bus.get(), "/StatusNotifierWatcher", m_node->interfaces[0], &vtable, this, nullptr, nullptr);
        // Sender, member, path and first argument are left open, so the interface alone filters.
        // Only the member name is kept: count() cannot tell which connection or object a signal
        // came from.
        for (const char* interface : {kItem, kMenu})
            m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
                m_bus.get(), nullptr, interface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                     gpointer self) { static_cast<FakeWatcher*>(self)->signals.emplace_back(member); },
                this, nullptr));
        const auto owned = call(m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", kWatcher, 4u));
        EXPECT_EQ(owned.error, "");
    }
    // The subscriptions and the object carry a raw pointer to this watcher, so they go before
    // anything else is torn down. The node info follows, since the registered interface was taken
    // from it.
    ~FakeWatcher()
    {
        for (const auto id : m_subscriptions)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), id);
        g_dbus_connection_unregister_object(m_bus.get(), m_object);
        g_dbus_node_info_unref(m_node);
        // Gone from the bus as a watcher that ends: its name goes with the connection.
        g_dbus_connection_close_sync(m_bus.get(), nullptr, nullptr);
    }

    GDBusConnection* bus() const { return m_bus.get(); }
    // Counts since this watcher was made. A test that expects a second NewIcon waits for 2, not
    // for another 1.
    int count(const std::string& signal) const { return int(std::count(signals.begin(), signals.end(), signal)); }

    std::vector<std::string> registered;
    std::vector<std::string> signals;

private:
    GOwned<GDBusConnection> m_bus;
    GDBusNodeInfo* m_node = nullptr;
    guint m_object = 0;
    std::vector<guint> m_subscriptions;
};

// One menu entry as the host sees it. A property the tray left out has no key in props, which is
// not the same as an empty value.
struct Entry {
    std::int32_t number = 0;
    std::map<std::string, std::string> props;
};

// Makes a property comparable with a literal. Strings come bare, booleans as true or false,
// integers in decimal; any other type is printed in GVariant's text form without type annotations.
// An object path is not of string type and takes that last way, so Menu reads '/MenuBar' with its
// quotes.
std::string text_of(GVariant* value)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(value, nullptr);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return g_variant_get_boolean(value) ? "true" : "false";
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return std::to_string(g_variant_get_int32(value));
    return take_string(g_variant_print(value, FALSE));
}

// The tests address these entries by position, 0 to 4, so a change of order here changes what they
// click. The labels cover a literal "_", a doubled "&" and access keys; tray_count starts
// disabled, and the separator has no id or label.
std::vector<MenuItem> menu()
{
    return {menu_item(MenuItemKind::Entry, "open_main", "Open snake_case && Co"),
        menu_item(MenuItemKind::Entry, "tray_count", "No one is waiting for you", false),
        menu_item(MenuItemKind::Separator), menu_item(MenuItemKind::Check, "autostart", "Start at &Login"),
        menu_item(MenuItemKind::Entry, "quit", "&Quit")};
}

TrayLook look()
{
    return {"com.example.shell", "Example", testing::icon_set({"32x32.png", "128x128.png"})};
}

class SniTrayTest : public testing::TrayBusTest {
protected:
    // Builds the tray on item_bus with callbacks that append to chosen and clicks. Whether a
    // watcher is already running is up to the test, as both orders are covered.
    void make()
    {
        TrayOptions options{"main", "Example", menu(),
            [this](const std::string& id, const ActivationTokens& tokens) {
                chosen.push_back({id, tokens});
            },
            [this](const ActivationTokens& tokens) { clicks.push_back(tokens); }};
        auto made = make_gtk_tray(item_bus.get(), std::move(options), look(), nullptr);
        ASSERT_EQ(made.error, std::nullopt);
        tray = std::move(made.tray);
        ASSERT_TRUE(tray);
    }
    std::unique_ptr<FakeWatcher> start_watcher() { return std::make_unique<FakeWatcher>(connect()); }
    // The tray registers under its connection's unique name, so the same string serves as the
    // address for calls and as the expected entry in registered.
    std::string service() const { return g_dbus_connection_get_unique_name(item_bus.get()); }

    // Get replies with a variant boxed in a one-element tuple. Unpacking "(v)" yields a new
    // reference that the returned owner takes over; after a failed call the result holds null and
    // the test has a recorded failure.
    GOwnedVariant prop(GDBusConnection* host, const char* name)
    {
        auto reply = call(host, service().c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kItem, name));
        EXPECT_EQ(reply.error, "") << name;
        GVariant* inner = nullptr;
        if (reply.value)
            g_variant_get(reply.value.get(), "(v)", &inner);
        return GOwnedVariant(inner);
    }
    testing::Reply item_call(GDBusConnection* host, const char* method, GVariant* parameters)
    {
        return call(host, service().c_str(), "/StatusNotifierItem", kItem, method, parameters);
    }
    // The menu's top-level entries as GetLayout gives them.
    std::vector<Entry> layout(GDBusConnection* host, std::uint32_t* revision = nullptr)
    {
        // Asks from the root, entry 0, with depth -1 for the whole tree; the empty name list asks
        // for all properties.
        auto reply = call(host, service().c_str(), "/MenuBar", kMenu, "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        EXPECT_EQ(reply.error, "");
        std::vector<Entry> out;
        if (!reply.value)
            return out;
        GVariant* root = nullptr;
        std::uint32_t got = 0;
        // The "@" takes the root node out as a single variant with its own reference, which the
        // owner below releases.
        g_variant_get(reply.value.get(), "(u@(ia{sv}av))", &got, &root);
        const GOwnedVariant owned(root);
        if (revision)
            *revision = got;
        // The node is (number, properties, children), so index 2 is the list of children. Each
        // child is boxed in a variant of its own and has to be unwrapped before it can be read as
        // a node.
        const GOwnedVariant children(g_variant_get_child_value(root, 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            const GOwnedVariant boxed(g_variant_get_child_value(children.get(), i));
            const GOwnedVariant child(g_variant_get_variant(boxed.get()));
            Entry entry;
            GVariant* props = nullptr;
            // The null skips the child's own children: this menu is flat. props comes with a
            // reference that is released after the loop.
            g_variant_get(child.get(), "(i@a{sv}av)", &entry.number, &props, nullptr);
            GVariantIter iter;
            g_variant_iter_init(&iter, props);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // The key is borrowed from the dictionary, but value is a new reference on each pass
            // and needs its unref.
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                entry.props[key] = text_of(value);
                g_variant_unref(value);
            }
            g_variant_unref(props);
            out.push_back(entry);
        }
        return out;
    }
    // Sends what a host sends for a chosen entry. The data and the timestamp are fillers of 0; the
    // entry's number and "clicked" carry the meaning.
    testing::Reply click(GDBusConnection* host, std::int32_t number)
    {
        return call(host, service().c_str(), "/MenuBar", kMenu, "Event",
            g_variant_new("(isvu)", number, "clicked", g_variant_new_int32(0), 0u));
    }
    std::string tooltip(GDBusConnection* host)
    {
        const auto value = prop(host, "ToolTip");
        const gchar* title = nullptr;
        // Nulls skip the icon name, the pixmaps and the body text. The title is borrowed from
        // value, and the returned string copies it before value is released.
        g_variant_get(value.get(), "(s@a(iiay)&ss)", nullptr, nullptr, &title, nullptr);
        return title;
    }
    // IconPixmap as {side: bytes}.
    std::map<int, std::vector<std::uint8_t>> icon(GDBusConnection* host)
    {
        std::map<int, std::vector<std::uint8_t>> out;
        const auto value = prop(host, "IconPixmap");
        // With no value the loop does not run and the map stays empty.
        for (gsize i = 0; value && i < g_variant_n_children(value.get()); ++i) {
            const GOwnedVariant image(g_variant_get_child_value(value.get(), i));
            gint32 width = 0;
            gint32 height = 0;
            GVariant* data = nullptr;
            g_variant_get(image.get(), "(ii@ay)", &width, &height, &data);
            const GOwnedVariant bytes(data);
            gsize size = 0;
            // The last argument is the element size, one byte, so size counts bytes. A square ARGB
            // image of side 16 must have 4 * 16 * 16 = 1024 of them.
            const auto* raw = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &size, 1));
            EXPECT_EQ(width, height);
            EXPECT_EQ(size, gsize(4) * width * height) << width;
            // Copied, since raw points into the variant that bytes releases at the end of this
            // pass.
            out[width] = std::vector<std::uint8_t>(raw, raw + size);
        }
        return out;
    }

    std::unique_ptr<GtkTray> tray;
    std::vector<std::pair<std::string, ActivationTokens>> chosen;
    std::vector<ActivationTokens> clicks;
};

TEST_F(SniTrayTest, RegistersWithTheWatcherAndDescribesItself)
{
    auto watcher = start_watcher();
    make();
    EXPECT_TRUE(tray->available());
    EXPECT_FALSE(tray->draws_own_messages());
    // The registration travels over the bus after make() returns, so it has to be waited for.
    ASSERT_TRUE(run_until([&] { return !watcher->registered.empty(); })) << "RegisterStatusNotifierItem";
    EXPECT_EQ(watcher->registered, std::vector<std::string>{service()});

    auto* host = watcher->bus();
    auto text = [&](const char* name) { return text_of(prop(host, name).get()); };
    EXPECT_EQ(text("Id"), "com.example.shell");
    EXPECT_EQ(text("Title"), "Example");
    EXPECT_EQ(text("Category"), "ApplicationStatus");
    EXPECT_EQ(text("Status"), "Active");
    EXPECT_EQ(text("ItemIsMenu"), "false");
    EXPECT_EQ(text("Menu"), "'/MenuBar'");
    EXPECT_EQ(tooltip(host), "Example");

    const auto pixmaps = icon(host);
    std::vector<int> sides;
    for (const auto& [side, argb] : pixmaps) {
        sides.push_back(side);
        // The logo's own pixels, opaque in the middle.
        const auto middle = (std::size_t(side / 2) * side + side / 2) * 4;
        // Alpha is the first of a pixel's four bytes. For a side of 16 the middle pixel starts at
        // (8 * 16 + 8) * 4 = 544.
        EXPECT_EQ(argb[middle], 0xff) << side;
    }
    // The map hands out its sides in ascending order, so this also relies on kTraySides being
    // listed from small to large.
    EXPECT_EQ(sides, std::vector<int>(std::begin(kTraySides), std::end(kTraySides)));

    // What a host asks with GetAll comes back whole.
    const auto all = call(host, service().c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", kItem));
    ASSERT_EQ(all.error, "");
    // The reply is a tuple around one dictionary, so child 0 is the dictionary to look names up
    // in.
    const GOwnedVariant dict(g_variant_get_child_value(all.value.get(), 0));
    for (const char* name : {"Id", "Title", "Status", "IconPixmap", "ToolTip", "Menu", "ItemIsMenu", "IconName"})
        EXPECT_TRUE(GOwnedVariant(g_variant_lookup_value(dict.get(), name, nullptr))) << name;
}

TEST_F(SniTrayTest, ALeftClickCarriesTheHostsTokenOnce)
{
    auto watcher = start_watcher();
    make();
    auto* host = watcher->bus();
    EXPECT_EQ(item_call(host, "ProvideXdgActivationToken", g_variant_new("(s)", "token-1")).error, "");
    EXPECT_EQ(item_call(host, "Activate", g_variant_new("(ii)", 10, 10)).error, "");
    // No run_until here: the click handler has run by the time the reply to Activate is in.
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], (ActivationTokens{"token-1", std::nullopt}));

    // Without a new token the next click has none; a middle click and a context menu request are not clicks.
    EXPECT_EQ(item_call(host, "SecondaryActivate", g_variant_new("(ii)", 10, 10)).error, "");
    EXPECT_EQ(item_call(host, "ContextMenu", g_variant_new("(ii)", 10, 10)).error, "");
    EXPECT_EQ(clicks.size(), 1u);
    EXPECT_EQ(item_call(host, "Activate", g_variant_new("(ii)", 10, 10)).error, "");
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1], ActivationTokens{});

    // A menu entry takes the token handed before it.
    EXPECT_EQ(item_call(host, "ProvideXdgActivationToken", g_variant_new("(s)", "token-2")).error, "");
    // Reading the layout between the token and the click does not use the token up; only the click
    // does.
    EXPECT_EQ(click(host, layout(host)[0].number).error, "");
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].second, (ActivationTokens{"token-2", std::nullopt}));
    EXPECT_TRUE(chosen[0].first == "open_main");
}

TEST_F(SniTrayTest, TheMenuAsDbusmenuAndItsClicks)
{
    auto watcher = start_watcher();
    make();
    auto* host = watcher->bus();
    const auto entries = layout(host);
    ASSERT_EQ(entries.size(), 5u);
    struct Expected {
        const char* type;
        const char* label;
        const char* enabled;
        const char* toggle_type;
        const char* toggle_state;
    };
    // A null means the property must be absent, not empty: the separator carries nothing but its
    // type, and only the check entry has toggle properties.
    const Expected expected[] = {
        // "_" is dbusmenu's access-key mark: a literal one is doubled, the shell's "&" becomes it.
        {"standard", "Open snake__case & Co", "true", nullptr, nullptr},
        {"standard", "No one is waiting for you", "false", nullptr, nullptr},
        {"separator", nullptr, nullptr, nullptr, nullptr},
        {"standard", "Start at _Login", "true", "checkmark", "0"},
        {"standard", "_Quit", "true", nullptr, nullptr},
    };
    // The pointer leads into the entry's own map, so it is good for as long as entries lives.
    auto value = [](const Entry& entry, const char* key) -> const char* {
        const auto found = entry.props.find(key);
        return found == entry.props.end() ? nullptr : found->second.c_str();
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && std::string(a) == b); };
        EXPECT_TRUE(same(value(entries[i], "type"), expected[i].type)) << value(entries[i], "type");
        EXPECT_TRUE(same(value(entries[i], "label"), expected[i].label)) << value(entries[i], "label");
        EXPECT_TRUE(same(value(entries[i], "enabled"), expected[i].enabled));
        EXPECT_TRUE(same(value(entries[i], "toggle-type"), expected[i].toggle_type));
        EXPECT_TRUE(same(value(entries[i], "toggle-state"), expected[i].toggle_state));
    }

    // An entry's click reaches the handler with its id; the check entry's mark turns first and the host hears of it.
    EXPECT_EQ(click(host, entries[4].number).error, "");
    EXPECT_EQ(click(host, entries[3].number).error, "");
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].first, "quit");
    EXPECT_EQ(chosen[1].first, "autostart");
    // Two entries were clicked but one update is expected, since quit has no mark to turn.
    EXPECT_TRUE(run_until([&] { return watcher->count("ItemsPropertiesUpdated") == 1; }));
    EXPECT_EQ(layout(host)[3].props["toggle-state"], "1");
    // The handler's own word on the mark stands.
    tray->set_checked("autostart", false);
    EXPECT_EQ(layout(host)[3].props["toggle-state"], "0");

    // Disabled entries and separators do nothing; an unknown number is an error.
    EXPECT_EQ(click(host, entries[1].number).error, "");
    EXPECT_EQ(click(host, entries[2].number).error, "");
    EXPECT_NE(click(host, 999).error, "");
    EXPECT_EQ(chosen.size(), 2u);

    // A group of events, as some hosts send them.
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&events, "(isvu)", entries[0].number, "clicked", g_variant_new_int32(0), 0u);
    // An unknown number in a group does not fail the call, unlike a single Event. The reply lists
    // the numbers that were not found, and the known entry before it is still carried out.
    g_variant_builder_add(&events, "(isvu)", 999, "clicked", g_variant_new_int32(0), 0u);
    const auto group
        = call(host, service().c_str(), "/MenuBar", kMenu, "EventGroup", g_variant_new("(a(isvu))", &events));
    ASSERT_EQ(group.error, "");
    EXPECT_EQ(take_string(g_variant_print(group.value.get(), FALSE)), "([999],)");
    // Two choices from the clicks above and one from the group.
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[2].first, "open_main");
}

TEST_F(SniTrayTest, ChangesReachTheHostAsSignals)
{
    auto watcher = start_watcher();
    make();
    auto* host = watcher->bus();
    // Kept as the baseline: the badge must change each size, and removing it must bring back
    // exactly these bytes.
    const auto plain = icon(host);

    EXPECT_EQ(tray->set_tooltip("Example \u00b7 2 customers want a person"), std::nullopt);
    EXPECT_TRUE(run_until([&] { return watcher->count("NewToolTip") == 1; }));
    EXPECT_EQ(tooltip(host), "Example \u00b7 2 customers want a person");

    EXPECT_EQ(tray->set_badge("2"), std::nullopt);
    EXPECT_TRUE(run_until([&] { return watcher->count("NewIcon") == 1; }));
    const auto badged = icon(host);
    EXPECT_EQ(badged.size(), plain.size());
    for (const auto& [side, argb] : badged)
        EXPECT_NE(argb, plain.at(side)) << side;

    // Unchanged values send nothing: each NewIcon is a fresh set of pixmaps for the host to fetch.
    EXPECT_EQ(tray->set_badge("2"), std::nullopt);
    EXPECT_EQ(tray->set_tooltip("Example \u00b7 2 customers want a person"), std::nullopt);
    // The same label and enabled state that menu() gave this entry, so nothing differs.
    EXPECT_EQ(tray->set_entry("tray_count", "No one is waiting for you", false), std::nullopt);
    // A signal that should not come can only be shown by giving it time to arrive, hence a plain
    // wait before the counts are compared.
    spin_for(200);
    EXPECT_EQ(watcher->count("NewIcon"), 1);
    EXPECT_EQ(watcher->count("NewToolTip"), 1);
    EXPECT_EQ(watcher->count("ItemsPropertiesUpdated"), 0);

    EXPECT_EQ(tray->set_badge(""), std::nullopt);
    EXPECT_TRUE(run_until([&] { return watcher->count("NewIcon") == 2; }));
    EXPECT_EQ(icon(host), plain);

    // Label and enabled state change together and still go out as one ItemsPropertiesUpdated.
    EXPECT_EQ(tray->set_entry("tray_count", "2 customers want a person", true), std::nullopt);
    EXPECT_TRUE(run_until([&] { return watcher->count("ItemsPropertiesUpdated") == 1; }));
    EXPECT_EQ(layout(host)[1].props["label"], "2 customers want a person");
    EXPECT_EQ(layout(host)[1].props["enabled"], "true");

    std::uint32_t before = 0;
    std::uint32_t after = 0;
    (void)layout(host, &before);
    EXPECT_EQ(tray->insert_entry(0, menu_item(MenuItemKind::Entry, "notifications_off", "Notifications are off")),
        std::nullopt);
    EXPECT_TRUE(run_until([&] { return watcher->count("LayoutUpdated") == 1; }));
    auto entries = layout(host, &after);
    // The layout revision has to grow with an insert, as it tells a host that the layout it holds
    // is out of date.
    EXPECT_GT(after, before);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].props["label"], "Notifications are off");
    EXPECT_EQ(tray->remove_entry("notifications_off"), std::nullopt);
    EXPECT_TRUE(run_until([&] { return watcher->count("LayoutUpdated") == 2; }));
    // With the notice gone, the first original entry is back at position 0.
    EXPECT_EQ(layout(host)[0].props["label"], "Open snake__case & Co");

    EXPECT_EQ(tray->set_entry("nothing", "x", true), "the tray menu has no entry nothing");
    EXPECT_EQ(tray->remove_entry("nothing"), "the tray menu has no entry nothing");
    // Five entries are left at this point, so 6 lies past the end of the list, where an insert at
    // 5 would append.
    EXPECT_EQ(
        tray->insert_entry(6, menu_item(MenuItemKind::Entry, "x", "x")), "the tray menu has fewer entries than that");
}

TEST_F(SniTrayTest, RegistersAgainWhenAWatcherComesBack)
{
    // Made before any watcher is on the bus: no status area yet.
    make();
    EXPECT_FALSE(tray->available());
    auto watcher = start_watcher();
    // Each FakeWatcher starts with an empty list, so a size of 1 means one registration with this
    // very watcher.
    ASSERT_TRUE(run_until([&] { return watcher->registered.size() == 1; })) << "registered when a watcher came";
    EXPECT_TRUE(tray->available());

    // The old watcher has to end before the next one is made. Assigning straight over it would
    // construct the new one while the old still owns the name, and the tray would not see the name
    // go.
    watcher.reset();
    // Waiting here makes sure the tray has noticed the loss, so that the registration below is a
    // response to the new watcher.
    ASSERT_TRUE(run_until([&] { return !tray->available(); })) << "the watcher's end seen";
    watcher = start_watcher();
    ASSERT_TRUE(run_until([&] { return watcher->registered.size() == 1; })) << "registered with the new watcher";
    EXPECT_EQ(watcher->registered[0], service());
    EXPECT_TRUE(tray->available());
}

} // namespace
} // namespace quillmere::platform
