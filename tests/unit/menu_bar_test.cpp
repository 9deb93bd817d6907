#include "app_state.h"
#include "fake_app.h"
#include "menu_bar.h"
#include "tray_status.h"
#include "main_window.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

using testing::FakeApp;

// Writes one line per submenu so a whole menu can be compared at once. Each item becomes
// `id=label`, followed by its shortcut in brackets and, for check items, `(on)` or `(off)`; a
// separator becomes `|`. For example, Reload gives `reload=Reload[Ctrl+R]`.
std::string describe(const std::vector<Submenu>& menus)
{
    std::string out;
    for (const auto& submenu : menus) {
        out += submenu.title + ":";
        for (const auto& item : submenu.items) {
            if (item.kind == MenuItemKind::Separator) {
                out += " |";
                continue;
            }
            // Items without an id, such as Undo or Close, are shown as `*`.
            out += " " + (item.id.empty() ? std::string("*") : item.id) + "=" + item.label;
            if (!item.accelerator.empty())
                out += "[" + item.accelerator + "]";
            if (item.kind == MenuItemKind::Check)
                out += item.checked ? "(on)" : "(off)";
        }
        out += "\n";
    }
    return out;
}

TEST(AppMenu, EntriesLabelsAndShortcuts)
{
    EXPECT_EQ(describe(app_menu("Quillmere", true, false)),
        "&File: settings=Settings\u2026[Ctrl+,] hide_message_text=Hide Message Text in Notifications(off) "
        "autostart=Start at Login(on) check_updates=Check for Updates\u2026 reset_permissions=Reset Permissions | "
        "quit=Quit Quillmere[Ctrl+Q]\n"
        "&Edit: *=Undo *=Redo | *=Cu&t *=&Copy *=&Paste *=Select &All\n"
        "&View: reload=Reload[Ctrl+R] | zoom_reset=Actual Size[Ctrl+0] zoom_in=Zoom In[Ctrl+=] zoom_out=Zoom "
        "Out[Ctrl+-]\n"
        "&Go: go_inbox=Inbox[Ctrl+1] go_customers=Customers[Ctrl+2] go_team=Team[Ctrl+3] go_chatbot=Chatbot[Ctrl+4] | "
        "go_home=Home[Ctrl+Shift+H] go_support=Support\n"
        "&Window: *=&Minimize *=Ma&ximize | *=Close\n");
    EXPECT_EQ(app_menu("Acme", false, true)[0].items[1].checked, true);
    EXPECT_EQ(app_menu("Acme", false, true)[0].items[2].checked, false);
    EXPECT_EQ(app_menu("Acme", false, false)[0].items.back().label, "Quit Acme");
}

// Starts with a hidden window that already counts as showing a ready dashboard, so a route can be
// handed to the page at once as a script.
class MenuEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.make_state();
        ASSERT_FALSE(create_main_window(app, true));
        app.main()->current_url = QUrl("https://dash.example.com/");
        app.state()->page_ready = true;
    }
    testing::TempDir dir; // before the app, which keeps its settings there
    FakeApp app{FakeApp::example_config(), dir.path()};
};

TEST_F(MenuEvents, EveryId)
{
    struct Case {
        const char* id;
        const char* route; // the route the dashboard is asked for, or nullptr
    };
    const Case routes[] = {{"go_home", "/"}, {"go_inbox", "/inbox"}, {"tray_count", "/inbox"},
        {"go_customers", "/customers"}, {"go_team", "/messenger"}, {"go_chatbot", "/chatbot"},
        {"go_support", "/support"}, {"settings", "/?settings=profile"}};
    // Scripts and visibility are reset for each id, so every route must itself run exactly one
    // script and bring the hidden window up.
    for (const auto& c : routes) {
        app.main()->scripts.clear();
        app.main()->visible = false;
        handle_menu_event(app, c.id);
        ASSERT_EQ(app.main()->scripts.size(), 1u) << c.id;
        EXPECT_NE(app.main()->scripts[0].find("b.navigate(\"" + std::string(c.route) + "\")"), std::string::npos)
            << c.id;
        EXPECT_TRUE(app.main()->visible) << c.id;
    }

    handle_menu_event(app, "zoom_in");
    handle_menu_event(app, "zoom_in");
    // The sum is written in the same steps as the zoom is changed, to meet the same rounding; the
    // reset is compared exactly with 1.0.
    EXPECT_DOUBLE_EQ(current_zoom(app), 1.0 + 0.1 + 0.1);
    handle_menu_event(app, "zoom_out");
    EXPECT_DOUBLE_EQ(current_zoom(app), 1.0 + 0.1 + 0.1 - 0.1);
    handle_menu_event(app, "zoom_reset");
    EXPECT_EQ(current_zoom(app), 1.0);

    app.calls.clear();
    handle_menu_event(app, "reload");
    EXPECT_EQ(app.calls, (std::vector<std::string>{"main.reload"}));

    app.main()->visible = false;
    handle_menu_event(app, "open_main");
    EXPECT_TRUE(app.main()->visible);

    handle_menu_event(app, "check_updates");
    handle_menu_event(app, "check_updates"); // two independent checks
    EXPECT_EQ(app.fake_http.requests.size(), 2u);

    app.calls.clear();
    // Ids are matched with their case, so `Quit` is as unknown as the empty string and must not
    // end the app.
    for (const char* ignored : {"notifications_off", "unknown", "Quit", ""})
        handle_menu_event(app, ignored);
    EXPECT_TRUE(app.calls.empty());
    EXPECT_FALSE(app.exit_code);

    // Comes last, after the check that nothing before it set an exit code.
    handle_menu_event(app, "quit");
    EXPECT_EQ(app.exit_code, 0);
}

TEST_F(MenuEvents, InstalledWithTheOneHandler)
{
    ASSERT_FALSE(build_app_menu(app));
    ASSERT_EQ(app.app_menu.size(), 5u);
    // Goes through the callback that `build_app_menu` installed instead of calling the handler
    // directly.
    app.on_menu("zoom_in");
    EXPECT_NEAR(current_zoom(app), 1.1, 1e-12);
    app.menu_error = "no menu bar";
    EXPECT_EQ(build_app_menu(app), std::optional<std::string>("no menu bar"));
}

TEST_F(MenuEvents, StartAtLoginShowsWhatIsReadBack)
{
    ASSERT_FALSE(build_app_menu(app));
    ASSERT_FALSE(build_tray(app));
    const auto marks
        = [&] { return std::pair(app.app_menu[0].items[2].checked, app.fake_tray->entry("autostart")->checked); };
    testing::LogCapture log;
    handle_menu_event(app, "autostart");
    EXPECT_TRUE(app.fake_autostart.on);
    EXPECT_EQ(marks(), std::pair(true, true));
    app.fake_tray->options.on_activate("autostart", {});
    EXPECT_FALSE(app.fake_autostart.on);
    EXPECT_EQ(marks(), std::pair(false, false));

    app.fake_autostart.set_error = "read-only file system";
    handle_menu_event(app, "autostart");
    EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::menu: autostart toggle failed: read-only file system"));
    EXPECT_EQ(app.calls.back(), "set_menu_checked(autostart,false)") << "the marks show the unchanged state";
    EXPECT_EQ(marks(), std::pair(false, false));

    // A state that cannot be read counts as off, for the menu's first mark too.
    app.fake_autostart.on = true;
    app.fake_autostart.query_error = "no settings";
    EXPECT_FALSE(autostart_enabled(app));
    app.fake_autostart.query_error.reset();
    ASSERT_FALSE(build_app_menu(app));
    EXPECT_TRUE(app.app_menu[0].items[2].checked);
}

} // namespace
} // namespace quillmere
