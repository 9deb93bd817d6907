// Right clicks in a page, made on a display of the test's own: the shell's menu for what was
// clicked shows instead of the engine's, and its entries act.
#include "gtk/context_menu_gtk.h"

#include "gtk/glib_ptr.h"
#include "gtk/standard_actions_gtk.h"
#include "widget_lookup.h"
#include "gtk_test_support.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using quillmere::testing::run_until;

// The blocks stack from the top with no margin, so the tests aim by y: 50 falls on the link (0 to
// 100), 130 on the first field and 190 on the second. Changing a height or the order moves every
// click target below it.
constexpr const char* kPage = R"(<html><body style="margin:0">
<a id="link" href="https://example.com/e2e?from=menu" style="display:block;height:100px;width:300px">a link</a>
<input id="field" value="hello" style="display:block;height:60px;width:300px;font-size:30px">
<input id="spell" value="" spellcheck="true" style="display:block;height:60px;width:300px;font-size:30px">
</body></html>)";

// The menu on screen named `name` (any menu for nullptr); nullptr when there is none.
GtkMenu* open_menu(const char* name)
{
    // GTK shows a menu inside a toplevel popup window of its own, so a menu is found as the child
    // of a toplevel. The mapped check matters because a closed menu can live on, unmapped, in its
    // window.
    GtkMenu* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each && !found; each = each->next) {
        auto* child = gtk_bin_get_child(GTK_BIN(each->data));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)
            && (!name || g_strcmp0(gtk_widget_get_name(child), name) == 0))
            found = GTK_MENU(child);
    }
    // The list itself belongs to the caller, but the windows in it are only borrowed, so just the
    // links are freed.
    g_list_free(windows);
    return found;
}

GtkMenu* open_context_menu()
{
    return open_menu("context-menu");
}

// Each test clicks through xdotool at real screen positions. The callback attached in SetUp
// records what was clicked in m_clicks and builds the menu from it, and entries left to the shell
// add their id to m_chosen. Tests read m_clicks.back() only after click() has returned true, which
// for right clicks means that the callback has run.
class GtkContextMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUILLMERE_REQUIRE_DISPLAY();
        const GOwnedString xdotool(g_find_program_in_path("xdotool"));
        if (!xdotool)
            GTEST_SKIP() << "xdotool is not installed";
        m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        // Wide and tall enough to keep all three page elements in view, since a click outside the
        // window would reach nothing.
        gtk_window_set_default_size(m_window, 400, 300);
        gtk_window_move(m_window, 0, 0);
        auto* context = webkit_web_context_get_default();
        // Spell checking is set on the default context, which webkit_web_view_new() uses too,
        // before the view is made and loads its page.
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
        const gchar* languages[] = {"en_US", nullptr};
        webkit_web_context_set_spell_checking_languages(context, languages);
        m_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        // The callback captures the fixture, so the view must not outlive it; TearDown destroys
        // the window and the view with it. With neither a link nor suggestions the returned menu
        // has no items, the case in which nothing may show.
        attach_context_menu(m_view, [this](const ContextInfo& info) {
            m_clicks.push_back(info);
            ContextMenu menu;
            if (!info.link.isEmpty()) {
                MenuItem copy;
                copy.kind = MenuItemKind::Standard;
                copy.id = "copy_link";
                copy.label = "Copy Link Address";
                copy.standard = StandardAction::CopyLinkAddress;
                MenuItem open;
                // No kind is set here, unlike for the copy entry, so choosing it is reported
                // through on_activate as "open_link".
                open.id = "open_link";
                open.label = "Open in &Browser";
                menu.items = {copy, open};
            }
            // Ids count from 0 in the order of the suggestions, so "spell_suggestion_0" is the
            // entry for info.suggestions[0].
            for (size_t i = 0; i < info.suggestions.size(); ++i) {
                MenuItem suggestion;
                suggestion.kind = MenuItemKind::Standard;
                suggestion.id = "spell_suggestion_" + std::to_string(i);
                suggestion.label = info.suggestions[i];
                suggestion.standard = StandardAction::ReplaceMisspelling;
                menu.items.push_back(suggestion);
            }
            menu.on_activate = [this](const std::string& id) { m_chosen.push_back(id); };
            return menu;
        });
        bool loaded = false;
        // The plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
        // needs. Connecting before the load starts means that its end cannot be missed.
        g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
            if (event == WEBKIT_LOAD_FINISHED)
                *static_cast<bool*>(flag) = true;
        }),
            &loaded);
        webkit_web_view_load_html(m_view, kPage, "https://dashboard.example/");
        gtk_widget_show_all(GTK_WIDGET(m_window));
        // Both are needed before a click: the page must hold its elements, and the view must be
        // mapped to have a place on screen.
        ASSERT_TRUE(run_until([&] { return loaded && gtk_widget_get_mapped(GTK_WIDGET(m_view)); }));
        // The handler's data is a local of SetUp, so it is disconnected here, before a later load
        // could write to it.
        g_signal_handlers_disconnect_by_data(m_view, &loaded);
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when there is no window yet.
        if (m_window)
            gtk_widget_destroy(GTK_WIDGET(m_window));
    }

    // A click of `button` at (x, y) of the view, as the user makes one; true once the shell was
    // asked (right clicks) or the click was made.
    bool click(int x, int y, int button = 3)
    {
        // Counted before the click, because xdotool() turns the main loop and the callback may
        // already have run when it returns.
        const auto before = m_clicks.size();
        gint left = 0;
        gint top = 0;
        // xdotool moves the pointer in screen coordinates, so the view's own origin is added. With
        // the view at (0, 20), click(50, 130) goes to (50, 150).
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(m_view)), &left, &top);
        const auto at_x = std::to_string(left + x);
        const auto at_y = std::to_string(top + y);
        const auto which = std::to_string(button);
        if (!xdotool({"mousemove", at_x.c_str(), at_y.c_str(), "click", which.c_str()}))
            return false;
        // A left click leaves no record to wait for, so true then means only that it was sent;
        // focus_field() waits for its effect.
        return button != 3 || run_until([&] { return m_clicks.size() > before; }, std::chrono::seconds(30));
    }

    // Runs xdotool to its end, GLib's loop turning meanwhile.
    static bool xdotool(std::vector<const char*> args)
    {
        // The arguments become a null-ended argv and no shell splits them, so the space ending
        // "wrnog " reaches xdotool intact.
        args.insert(args.begin(), "xdotool");
        args.push_back(nullptr);
        GPid pid = 0;
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the watch below
        // could not learn of its end.
        if (!g_spawn_async(nullptr, const_cast<gchar**>(args.data()), nullptr,
                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid, nullptr))
            return false;
        bool ended = false;
        g_child_watch_add(
            pid,
            [](GPid child, gint, gpointer flag) {
                g_spawn_close_pid(child);
                *static_cast<bool*>(flag) = true;
            },
            &ended);
        return run_until([&] { return ended; });
    }

    // The value of the page's field `id`, read by script.
    std::string field_value(const char* id)
    {
        return page_text(std::string("document.getElementById('") + id + "').value");
    }

    // Clicks into the field `id` and waits until the page has given it the focus: keys and
    // editing commands sent before would go elsewhere, as they do on a busy machine.
    bool focus_field(const char* id, int x, int y)
    {
        return click(x, y, 1) && run_until([&] { return page_text("document.activeElement.id") == id; });
    }

    // What `script` gives, as text, once the page has answered.
    std::string page_text(const std::string& script)
    {
        // The callback fills this local through a pointer while the loop below turns. A failed
        // script leaves the value empty but still sets done, so the wait ends either way.
        struct Read {
            std::string value;
            bool done = false;
        } read;
        webkit_web_view_evaluate_javascript(
            m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* read = static_cast<Read*>(data);
                if (const GOwned<JSCValue> js(
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
                    js)
                    read->value = take_string(jsc_value_to_string(js.get()));
                read->done = true;
            },
            &read);
        // Tests call this from inside run_until conditions, so main loops nest here and clicks or
        // menu signals may be handled during a read.
        run_until([&] { return read.done; });
        return read.value;
    }

    GtkWindow* m_window = nullptr;
    // Owned by the window it was added to, so it is never destroyed on its own.
    WebKitWebView* m_view = nullptr;
    std::vector<ContextInfo> m_clicks;
    std::vector<std::string> m_chosen;
};

TEST_F(GtkContextMenuTest, LinkGetsTheShellsMenuWhoseEntriesAct)
{
    ASSERT_TRUE(click(50, 50));
    EXPECT_EQ(m_clicks.back().link.toString().toStdString(), "https://example.com/e2e?from=menu");
    EXPECT_FALSE(m_clicks.back().editable);
    // click() returns once the shell was asked for a menu, which is before that menu is on screen.
    ASSERT_TRUE(run_until([] { return open_context_menu() != nullptr; })) << "no menu on screen";
    auto* menu = open_context_menu();
    auto* open = test::find_widget(GTK_WIDGET(menu), "open_link");
    ASSERT_TRUE(open);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(open)), "Open in _Browser");

    // The standard entry acts by itself: the link's address on the clipboard, nothing for the shell.
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // A known text first, so that the address read back can only come from the copy entry.
    gtk_clipboard_set_text(clipboard, "before", -1);
    // Activating an item directly does not close the menu, so the second entry can be tried on the
    // same one and the menu has to be closed by hand afterwards.
    gtk_menu_item_activate(GTK_MENU_ITEM(test::find_widget(GTK_WIDGET(menu), "copy_link")));
    EXPECT_EQ(take_string(gtk_clipboard_wait_for_text(clipboard)), "https://example.com/e2e?from=menu");
    EXPECT_TRUE(m_chosen.empty());
    gtk_menu_item_activate(GTK_MENU_ITEM(open));
    EXPECT_EQ(m_chosen, std::vector<std::string>{"open_link"});
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    EXPECT_TRUE(run_until([] { return open_context_menu() == nullptr; }));
}

TEST_F(GtkContextMenuTest, FieldIsEditableAndAnEmptyMenuShowsNothing)
{
    ASSERT_TRUE(click(50, 130));
    const auto& info = m_clicks.back();
    EXPECT_TRUE(info.editable);
    EXPECT_TRUE(info.link.isEmpty());
    // The field holds "hello", so there is text to select, but nothing has been edited that could
    // be undone.
    EXPECT_TRUE(info.can_select_all);
    EXPECT_FALSE(info.can_undo);
    // The engine's own menu never shows, and the shell made none.
    for (int i = 0; i < 20; ++i)
        g_main_context_iteration(nullptr, FALSE);
    // Any menu counts here, not just the shell's, so one from the engine would fail the test too.
    EXPECT_FALSE(open_menu(nullptr));
}

TEST_F(GtkContextMenuTest, MisspeltWordIsReadAndASuggestionReplacesIt)
{
    ASSERT_TRUE(focus_field("spell", 100, 190));
    // The trailing space ends the word, and it is still there after the replacement.
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "wrnog "}));
    ASSERT_TRUE(run_until([&] { return field_value("spell") == "wrnog "; })) << field_value("spell");
    // The check flags the word a moment after it is typed.
    const bool flagged = run_until(
        [&] {
            // Each try is a fresh right click, as the misspelling is reported only with a click. x
            // is 20 to hit the word, which starts at the field's left edge.
            if (!click(20, 190))
                return false;
            if (!m_clicks.back().misspelled_word.empty())
                return true;
            // A menu left open would take the next try's click. After the successful try it stays
            // open, for the steps below.
            if (auto* menu = open_context_menu())
                gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
            return false;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(flagged) << "the word was never flagged";
    // A copy, since a later click could grow m_clicks and move its elements.
    const auto info = m_clicks.back();
    EXPECT_EQ(info.misspelled_word, "wrnog");
    ASSERT_FALSE(info.suggestions.empty());
    EXPECT_TRUE(info.editable);
    ASSERT_TRUE(run_until([] { return open_context_menu() != nullptr; }));
    auto* menu = open_context_menu();
    auto* first = test::find_widget(GTK_WIDGET(menu), "spell_suggestion_0");
    ASSERT_TRUE(first);
    EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(first)), info.suggestions[0]);
    // Chosen as a click chooses it: the menu closes, then the entry acts.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), first, TRUE);
    EXPECT_TRUE(run_until([] { return open_context_menu() == nullptr; }));
    const auto expected = info.suggestions[0] + " ";
    EXPECT_TRUE(run_until([&] { return field_value("spell") == expected; })) << field_value("spell");
    EXPECT_TRUE(m_chosen.empty());
}

// The Edit menu's standard entries, as the menu bar and the context menu carry them out.
TEST_F(GtkContextMenuTest, StandardEditingActsOnTheFocusedField)
{
    ASSERT_TRUE(focus_field("field", 100, 130));
    // Each step starts from the text the one before left: "hello" is cut to nothing, pasted twice
    // to "hellohello", undone by one paste to "hello" and redone. Neither the steps nor the
    // actions within one can be reordered.
    const struct {
        std::vector<StandardAction> actions;
        const char* value;
    } steps[] = {
        {{StandardAction::SelectAll, StandardAction::Cut}, ""},
        {{StandardAction::Paste, StandardAction::Paste}, "hellohello"},
        {{StandardAction::Undo}, "hello"},
        {{StandardAction::Redo}, "hellohello"},
    };
    // The page carries out editing commands in its own time, so each step's result is awaited
    // before the next is sent.
    for (const auto& step : steps) {
        for (const auto action : step.actions)
            run_standard_action(m_window, m_view, action);
        EXPECT_TRUE(run_until([&] { return field_value("field") == step.value; }, std::chrono::seconds(10)))
            << step.value << ": " << field_value("field");
    }
}

} // namespace
} // namespace quillmere::platform
