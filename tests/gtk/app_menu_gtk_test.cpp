// The menu bar built from the shell's description, on a display of the test's own.
#include "gtk/app_menu_gtk.h"

#include "widget_lookup.h"
#include "gtk_test_support.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using quillmere::testing::run_until;

// Builds a small menu description, turns it into a real GTK menu bar in a window, and checks what
// a user would see and trigger. The fixture records the ids the menu calls back with, in order,
// and the tests compare that record after activating entries, accelerators and check marks. Keys
// reach the menu either through the window's accelerator groups or as synthetic key events, and
// results that need the main loop are waited for.
MenuItem entry(MenuItemKind kind, std::string id, std::string label, std::string accelerator = {})
{
    MenuItem item;
    item.kind = kind;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    return item;
}

// The id and accelerator stay empty, so a test finds such an entry by position, and any key it
// shows comes from the action.
MenuItem standard(StandardAction action, std::string label)
{
    auto item = entry(MenuItemKind::Standard, {}, std::move(label));
    item.standard = action;
    return item;
}

// Covers an entry with a key, a checked mark, a separator, standard actions and a disabled entry.
// An ampersand marks the mnemonic, which GTK writes as an underscore: "Cu&t" becomes "Cu_t".
std::vector<Submenu> menus()
{
    auto autostart = entry(MenuItemKind::Check, "autostart", "Start at &Login");
    autostart.checked = true;
    auto disabled = entry(MenuItemKind::Entry, "later", "Later");
    disabled.enabled = false;
    return {
        {"&File",
            {entry(MenuItemKind::Entry, "settings", "Settings\u2026", "Ctrl+,"), autostart,
                entry(MenuItemKind::Separator, {}, {}), entry(MenuItemKind::Entry, "quit", "&Quit", "Ctrl+Q")}},
        {"&Edit", {standard(StandardAction::Undo, "Undo"), standard(StandardAction::Cut, "Cu&t")}},
        {"&View", {entry(MenuItemKind::Entry, "zoom_in", "Zoom In", "Ctrl+="), disabled}},
    };
}

std::vector<GtkWidget*> children_of(GtkWidget* container)
{
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child; child = child->next)
        out.push_back(GTK_WIDGET(child->data));
    // Only the list is the caller's to free; the widgets still belong to the container.
    g_list_free(children);
    return out;
}

// The key the entry's accelerator closure is connected to, by GTK's name; empty for none.
std::string shown_accelerator(GtkWidget* item)
{
    std::string out;
    GList* closures = gtk_widget_list_accel_closures(item);
    for (GList* each = closures; each && out.empty(); each = each->next) {
        auto* closure = static_cast<GClosure*>(each->data);
        auto* group = gtk_accel_group_from_accel_closure(closure);
        // A closure does not tell its key, so the group is searched for the entry holding this
        // very closure. The key returned belongs to the group and is not freed.
        const auto* key = gtk_accel_group_find(
            group, [](GtkAccelKey*, GClosure* found, gpointer wanted) { return gboolean(found == wanted); }, closure);
        if (key)
            out = take_string(gtk_accelerator_name(key->accel_key, key->accel_mods));
    }
    g_list_free(closures);
    return out;
}

// GTK's own name of an accelerator, as shown_accelerator gives it.
std::string accel(const char* accelerator)
{
    // Parsing and naming again puts the expected key in the same spelling GTK gives the shown one,
    // so the comparison does not depend on how the test wrote it.
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator, &key, &modifiers);
    return take_string(gtk_accelerator_name(key, modifiers));
}

// A key press as the display delivers it to the window of `widget` (GTK routes it on to an open menu).
void press_key(GtkWidget* widget, guint keyval)
{
    auto* event = gdk_event_new(GDK_KEY_PRESS);
    // Freeing the event drops a reference to its window, so the event needs one of its own. For a
    // widget inside an open menu the toplevel is the menu's popup, not the main window.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(widget))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The first key that yields this keyval supplies the hardware code; with no such key the code
    // stays zero.
    if (gdk_keymap_get_entries_for_keyval(
            gdk_keymap_get_for_display(gtk_widget_get_display(widget)), keyval, &keys, &count)
        && count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    // A hand-made event has no device, so it is given the seat's keyboard as its source.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

class GtkAppMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUILLMERE_REQUIRE_DISPLAY();
        m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        m_menu = std::make_unique<GtkAppMenu>(
            m_window, nullptr, menus(), [this](const std::string& id) { m_activated.push_back(id); });
        auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(box), m_menu->widget(), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(m_window), box);
        gtk_widget_show_all(GTK_WIDGET(m_window));
        ASSERT_TRUE(run_until([this] { return gtk_widget_get_mapped(m_menu->widget()); }));
    }

    // Runs even when SetUp stopped early, which is why the window may still be null. The menu was
    // built on the window and so goes before it.
    void TearDown() override
    {
        m_menu.reset();
        if (m_window)
            gtk_widget_destroy(GTK_WIDGET(m_window));
    }

    GtkWidget* item(const std::string& id) { return test::find_widget(m_menu->widget(), id); }

    GtkWindow* m_window = nullptr;
    std::unique_ptr<GtkAppMenu> m_menu;
    std::vector<std::string> m_activated;
};

TEST_F(GtkAppMenuTest, TitlesEntriesAndAcceleratorsAsDescribed)
{
    const auto titles = children_of(m_menu->widget());
    ASSERT_EQ(titles.size(), 3U);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(titles[0])), "_File");
    EXPECT_TRUE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(titles[0])));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(titles[1])), "_Edit");

    // Four children, since the separator counts: settings, autostart, separator, quit.
    const auto file = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[0])));
    ASSERT_EQ(file.size(), 4U);
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(file[2]));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item("settings"))), "Settings\u2026");
    EXPECT_EQ(shown_accelerator(item("settings")), accel("<Control>comma"));
    EXPECT_EQ(shown_accelerator(item("quit")), accel("<Control>q"));
    EXPECT_EQ(shown_accelerator(item("zoom_in")), accel("<Control>equal"));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item("autostart"))), "Start at _Login");
    EXPECT_FALSE(gtk_widget_get_sensitive(item("later")));

    // The standard entries carry the desktop's keys.
    const auto edit = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[1])));
    ASSERT_EQ(edit.size(), 2U);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(edit[1])), "Cu_t");
    // The description gave these two no accelerator, so Ctrl+Z and Ctrl+X must come from Undo and
    // Cut themselves.
    EXPECT_EQ(shown_accelerator(edit[0]), accel("<Control>z"));
    EXPECT_EQ(shown_accelerator(edit[1]), accel("<Control>x"));
}

TEST_F(GtkAppMenuTest, EntriesAndTheirAcceleratorsCallBackWithTheirId)
{
    gtk_menu_item_activate(GTK_MENU_ITEM(item("settings")));
    // Goes through the accelerator groups attached to the window, so it also proves that the
    // menu's group is attached there.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(m_window), GDK_KEY_q, GDK_CONTROL_MASK));
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(m_window), GDK_KEY_equal, GDK_CONTROL_MASK));
    // A key no entry has reaches nothing.
    EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(m_window), GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_EQ(m_activated, (std::vector<std::string>{"settings", "quit", "zoom_in"}));
}

TEST_F(GtkAppMenuTest, CheckEntryTogglesOnChoiceAndFollowsTheShell)
{
    auto* autostart = GTK_CHECK_MENU_ITEM(item("autostart"));
    ASSERT_TRUE(autostart);
    EXPECT_TRUE(gtk_check_menu_item_get_active(autostart));

    // The mark starts on, so one choice turns it off and reports the id once.
    gtk_menu_item_activate(GTK_MENU_ITEM(autostart));
    EXPECT_FALSE(gtk_check_menu_item_get_active(autostart));
    EXPECT_EQ(m_activated, std::vector<std::string>{"autostart"});

    // The shell setting the mark is not a choice: no call back.
    m_menu->set_checked("autostart", true);
    EXPECT_TRUE(gtk_check_menu_item_get_active(autostart));
    m_menu->set_checked("autostart", false);
    EXPECT_FALSE(gtk_check_menu_item_get_active(autostart));
    // GTK activates a check item when its mark is set from code too, so the record must still hold
    // just the one real choice after both calls.
    EXPECT_EQ(m_activated, std::vector<std::string>{"autostart"});
}

TEST_F(GtkAppMenuTest, StandardEntriesActOnTheWindowNotTheShell)
{
    const std::vector<Submenu> window_menus{{"&Window", {standard(StandardAction::CloseWindow, "Close")}}};
    // A second menu on the same window, never packed into it; its entries are activated directly.
    // It shares the fixture's record, so a call back from it would show there.
    GtkAppMenu window_menu(
        m_window, nullptr, window_menus, [this](const std::string& id) { m_activated.push_back(id); });
    int close_requests = 0;
    const auto handler
        = g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
              ++*static_cast<int*>(data);
              // TRUE stops GTK's default answer, which would destroy the window that TearDown
              // still has to destroy.
              return gboolean(TRUE);
          }),
            &close_requests);
    const auto titles = children_of(window_menu.widget());
    const auto entries = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[0])));
    // Close asks the window to close, as its title bar does; the shell decides what that means.
    gtk_menu_item_activate(GTK_MENU_ITEM(entries[0]));
    EXPECT_TRUE(run_until([&] { return close_requests == 1; }));
    EXPECT_TRUE(m_activated.empty());
    // The handler points at a local counter, so it must go before the test returns, as the window
    // outlives it.
    g_signal_handler_disconnect(m_window, handler);
}

TEST_F(GtkAppMenuTest, F6OpensTheFirstMenuAndGoesBack)
{
    // Gives the focus a known place outside the menu, so that the end of the test can check that
    // it came back.
    auto* field = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(gtk_widget_get_parent(m_menu->widget())), field, FALSE, FALSE, 0);
    // Needed because the fixture's show_all ran before this field existed.
    gtk_widget_show(field);
    gtk_window_present(m_window);
    gtk_widget_grab_focus(field);
    auto* bar = GTK_MENU_SHELL(m_menu->widget());
    press_key(field, GDK_KEY_F6);
    ASSERT_TRUE(run_until([&] { return gtk_menu_shell_get_selected_item(bar) != nullptr; })) << "no menu opened";
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(gtk_menu_shell_get_selected_item(bar))), "_File");
    auto* file = gtk_menu_item_get_submenu(GTK_MENU_ITEM(gtk_menu_shell_get_selected_item(bar)));
    // A selected title alone does not prove that its menu is on screen, and the second key press
    // needs the popup's window.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(file); })) << "the File menu is not shown";

    // Sent to the open menu's own window this time, so the way back is tested from inside the
    // menu.
    press_key(file, GDK_KEY_F6);
    EXPECT_TRUE(run_until([&] { return !gtk_widget_get_mapped(file); })) << "the File menu stayed";
    EXPECT_FALSE(gtk_menu_shell_get_selected_item(bar));
    // Asks which widget holds the focus within its window, which does not need the window itself
    // to be the active one.
    EXPECT_TRUE(gtk_widget_is_focus(field));
    EXPECT_TRUE(m_activated.empty());
}

} // namespace
} // namespace quillmere::platform
