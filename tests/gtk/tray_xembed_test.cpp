// The tray where the desktop has an X11 system tray but no StatusNotifierWatcher: the factory's
// choice, and the GtkStatusIcon's tooltip, click, menu and messages, under an Xvfb of the test's own.

#include "gtk/gtk_tray.h"
#include "gtk/tray_xembed.h"
#include "tray_test_support.h"
#include "xvfb_display.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

// GtkStatusIcon and its functions are deprecated in GTK 3, so their warnings are silenced from
// here to the matching macro at the end; the two must stay paired.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace quillmere::platform {
namespace {

using testing::menu_item;
using testing::run_until;

// The X display GTK draws on: the one the GTK tests share (xvfb_display.h).
const std::string* test_display()
{
    // This question is also what starts Xvfb and opens GTK on the first call, so it has to come
    // before the default display is read.
    if (::quillmere::test::gtk_display_problem())
        return nullptr;
    // Being static, the name outlives each test, and the fixture can keep a plain pointer to it.
    static const std::string name = gdk_display_get_name(gdk_display_get_default());
    return &name;
}

// A system tray as far as a client can tell: a window owning the screen's tray selection.
class TraySelectionOwner {
public:
    // Opens an Xlib connection apart from GDK's, so that the tray selection belongs to another
    // client, as it would on a desktop.
    explicit TraySelectionOwner(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        const int screen = DefaultScreen(m_display);
        // The window is never mapped; a selection needs some window as its owner, and this one
        // serves for that alone.
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 1, 1, 0, 0, 0);
        // The selection is named per screen: on screen 0 the atom is "_NET_SYSTEM_TRAY_S0".
        const auto name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        XSetSelectionOwner(m_display, XInternAtom(m_display, name.c_str(), False), m_window, CurrentTime);
        // Xlib buffers requests. Waiting here until the server has handled them means the
        // selection has its owner before a test makes a tray over GDK's connection.
        XSync(m_display, False);
    }
    // The server drops a selection whose owner window is destroyed, so the next test starts
    // without a tray again. The tests declare the owner before the tray, which therefore goes
    // first.
    ~TraySelectionOwner()
    {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

private:
    Display* m_display;
    ::Window m_window;
};

// Makes trays whose callbacks append to `chosen`, `clicks` and `links`, where the tests read what
// the icon reported. The callbacks capture the fixture, so a tray has to die before it; the tests
// keep theirs in locals.
class XembedTrayTest : public testing::TrayBusTest {
protected:
    // GTEST_SKIP returns at once, so without a display no bus connection is made. TearDown still
    // runs after a skip and has to allow for that.
    void SetUp() override
    {
        display = test_display();
        if (!display)
            GTEST_SKIP() << *::quillmere::test::gtk_display_problem();
        TrayBusTest::SetUp();
    }

    // Passing false hands the factory a null connection, which stands for a desktop without a
    // session bus. The four entries cover an enabled one, a disabled one, a separator and a check
    // entry.
    MadeTray make(bool with_session = true)
    {
        TrayOptions options{"main", "Example",
            {menu_item(MenuItemKind::Entry, "open_main", "&Open"),
                menu_item(MenuItemKind::Entry, "tray_count", "No one is waiting for you", false),
                menu_item(MenuItemKind::Separator), menu_item(MenuItemKind::Check, "autostart", "Start at Login")},
            [this](const std::string& id, const ActivationTokens& tokens) {
                // The icon has no activation token to pass on, so each choice must arrive with
                // both tokens unset.
                chosen.push_back(id);
                EXPECT_EQ(tokens, ActivationTokens{});
            },
            [this](const ActivationTokens& tokens) { clicks.push_back(tokens); }};
        TrayLook look{"com.example.shell", "Example", testing::icon_set({"32x32.png"})};
        return make_gtk_tray(with_session ? item_bus.get() : nullptr, std::move(options), std::move(look),
            [this](const std::string& link) { links.push_back(link); });
    }

    // The menu's entries as the icon would pop it up: (label, sensitive, active or -1).
    struct Shown {
        std::string label;
        bool sensitive;
        int active;
        bool operator==(const Shown&) const = default;
    };
    // Builds a new menu on each call, so it shows the tray's present state. With `widgets` the
    // menu is kept until TearDown, because the caller gets bare pointers into it; without, it is
    // released before returning.
    std::vector<Shown> shown(XembedTray& tray, std::vector<GtkWidget*>* widgets = nullptr)
    {
        // Takes a reference of the test's own, sinking the floating one a new widget starts with.
        // One release must match it: through m_menus or by the unref below.
        GtkWidget* menu = g_object_ref_sink(tray.build_menu());
        std::vector<Shown> out;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* child = children; child; child = child->next) {
            auto* widget = GTK_WIDGET(child->data);
            // Separators are asked about first because they are menu items too, and would
            // otherwise be read for a label.
            const char* label
                = GTK_IS_SEPARATOR_MENU_ITEM(widget) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
            // The label belongs to the widget; Shown copies it into a string, so the result stays
            // valid after the menu is gone. A check entry gives 0 or 1, any other -1.
            out.push_back({label, gtk_widget_get_sensitive(widget) != FALSE,
                GTK_IS_CHECK_MENU_ITEM(widget) ? int(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)))
                                               : -1});
            if (widgets)
                widgets->push_back(widget);
        }
        // Only the list is the caller's to free; the widgets in it belong to the menu.
        g_list_free(children);
        if (widgets)
            m_menus.emplace_back(menu);
        else
            g_object_unref(menu);
        return out;
    }

    void TearDown() override
    {
        // Destroying takes the menu apart while the reference in m_menus still holds the object;
        // clear() then lets that reference go.
        for (auto& menu : m_menus)
            gtk_widget_destroy(GTK_WIDGET(menu.get()));
        m_menus.clear();
        if (display)
            TrayBusTest::TearDown();
    }

    const std::string* display = nullptr;
    std::vector<std::string> chosen;
    std::vector<ActivationTokens> clicks;
    std::vector<std::string> links;

private:
    std::vector<GOwned<GtkWidget>> m_menus;
};

// Walks the factory through its cases in order: neither tray nor watcher, no session bus, an X11
// tray alone, and last a tray together with a watcher.
TEST_F(XembedTrayTest, ChosenOnlyWhereAnX11TrayIsAndNoWatcher)
{
    {
        auto made = make();
        ASSERT_TRUE(made.tray);
        EXPECT_EQ(dynamic_cast<XembedTray*>(made.tray.get()), nullptr)
            << "no tray at all: the item waits for a watcher";
        EXPECT_FALSE(made.tray->available());
        // No session bus either: an icon that nothing shows, for the shell to warn about.
        made = make(false);
        ASSERT_EQ(made.error, std::nullopt);
        EXPECT_NE(dynamic_cast<XembedTray*>(made.tray.get()), nullptr);
        EXPECT_FALSE(made.tray->available());
    }
    // Declared only after the block above, whose checks need a display without a tray.
    const TraySelectionOwner tray_manager(*display);
    auto made = make();
    ASSERT_EQ(made.error, std::nullopt);
    auto* xembed = dynamic_cast<XembedTray*>(made.tray.get());
    ASSERT_NE(xembed, nullptr);
    EXPECT_TRUE(xembed->available());
    EXPECT_TRUE(xembed->draws_own_messages());

    // A watcher on the bus wins over the X11 tray.
    auto watcher = connect();
    // The name is requested over a second connection, so its owner is a peer of the item's.
    // Waiting for the reply makes sure it is owned before the factory looks, and `watcher` must
    // stay open, as a name goes with its connection.
    const auto owned = testing::call(watcher.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u));
    ASSERT_EQ(owned.error, "");
    // Dropped first because `made = make()` alone would build the new tray while the old one still
    // lived.
    made.tray.reset();
    made = make();
    EXPECT_EQ(dynamic_cast<XembedTray*>(made.tray.get()), nullptr);
}

TEST_F(XembedTrayTest, TooltipClickAndMenu)
{
    const TraySelectionOwner tray_manager(*display);
    auto made = make();
    auto* tray = dynamic_cast<XembedTray*>(made.tray.get());
    ASSERT_NE(tray, nullptr);
    auto* icon = tray->status_icon();
    // GTK returns a newly allocated string here, hence take_string and no direct comparison.
    EXPECT_EQ(take_string(gtk_status_icon_get_tooltip_text(icon)), "Example");
    EXPECT_EQ(tray->set_tooltip("Example \u00b7 1 waits for a reply"), std::nullopt);
    EXPECT_EQ(take_string(gtk_status_icon_get_tooltip_text(icon)), "Example \u00b7 1 waits for a reply");

    // Emits the signal GTK raises for a click, so no pointer has to be moved.
    g_signal_emit_by_name(icon, "activate");
    EXPECT_EQ(clicks, std::vector<ActivationTokens>{ActivationTokens{}});

    // The mnemonic changes its sign on the way to GTK: "&Open" is expected as "_Open".
    const std::vector<Shown> start{
        {"_Open", true, -1}, {"No one is waiting for you", false, -1}, {"-", true, -1}, {"Start at Login", true, 0}};
    std::vector<GtkWidget*> widgets;
    EXPECT_EQ(shown(*tray, &widgets), start);
    // These calls emit the entry's signal directly, without a pointer event, so index 1 also
    // checks that a disabled entry reports nothing when activated from code. Index 2 is the
    // separator.
    gtk_menu_item_activate(GTK_MENU_ITEM(widgets[0]));
    gtk_menu_item_activate(GTK_MENU_ITEM(widgets[1]));
    gtk_menu_item_activate(GTK_MENU_ITEM(widgets[3]));
    EXPECT_EQ(chosen, (std::vector<std::string>{"open_main", "autostart"})) << "the disabled entry is not chosen";

    // The next menu shows every change since.
    EXPECT_EQ(tray->set_entry("tray_count", "1 waits for a reply", true), std::nullopt);
    EXPECT_EQ(tray->insert_entry(0, menu_item(MenuItemKind::Entry, "notifications_off", "Notifications are off")),
        std::nullopt);
    // The closing 1 stems from activating "autostart" above: set_checked was not called, so the
    // tray itself has to carry the new state into the next menu.
    EXPECT_EQ(shown(*tray),
        (std::vector<Shown>{{"Notifications are off", true, -1}, {"_Open", true, -1}, {"1 waits for a reply", true, -1},
            {"-", true, -1}, {"Start at Login", true, 1}}));
    tray->set_checked("autostart", false);
    EXPECT_EQ(tray->remove_entry("notifications_off"), std::nullopt);
    EXPECT_EQ(shown(*tray).back(), (Shown{"Start at Login", true, 0}));
    EXPECT_EQ(shown(*tray).size(), 4u);

    // Copies the bytes out, since the icon keeps its pixbuf and may replace it with the next
    // badge.
    auto pixels = [&] {
        GdkPixbuf* image = gtk_status_icon_get_pixbuf(icon);
        const auto* data = gdk_pixbuf_read_pixels(image);
        return std::vector<guint8>(data, data + gdk_pixbuf_get_byte_length(image));
    };
    const auto plain = pixels();
    EXPECT_EQ(tray->set_badge("4"), std::nullopt);
    EXPECT_NE(pixels(), plain);
    // Clearing the badge has to bring back the very same bytes, so a badge must not be painted
    // into the base picture for good.
    EXPECT_EQ(tray->set_badge(""), std::nullopt);
    EXPECT_EQ(pixels(), plain);
}

TEST_F(XembedTrayTest, AClickOnItsMessageOpensTheLink)
{
    const TraySelectionOwner tray_manager(*display);
    auto made = make();
    auto* tray = dynamic_cast<XembedTray*>(made.tray.get());
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->show_message({"Ada", "Hello", "quillmere://inbox/5", {}, {}, {}}), std::nullopt);
    auto* window = tray->message_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    // A second message takes the first one's place.
    EXPECT_EQ(tray->show_message({"Bob", "Hi", "quillmere://inbox/6", {}, {}, {}}), std::nullopt);
    // Asked for again, because the widget of the first message may be gone by now.
    window = tray->message_window();
    ASSERT_NE(window, nullptr);

    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.button = 1;
    // gdk_event_free drops a reference to the event's window, so the event is given one of its
    // own.
    release->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    gboolean handled = FALSE;
    // Sent to the window's child, not the window itself, since that is where the click is expected
    // to be handled.
    g_signal_emit_by_name(gtk_bin_get_child(GTK_BIN(window)), "button-release-event", release, &handled);
    gdk_event_free(release);
    // Only the second link may show up: the replaced message must neither open its own nor leave a
    // window behind.
    EXPECT_EQ(links, std::vector<std::string>{"quillmere://inbox/6"});
    EXPECT_EQ(tray->message_window(), nullptr);
}

} // namespace
} // namespace quillmere::platform

G_GNUC_END_IGNORE_DEPRECATIONS
