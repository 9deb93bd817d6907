/*
 * Describes the menu bar as plain data and carries out what the user picks from it. build_app_menu
 * reads the current marks, has app_menu lay out the submenus, and installs the result with a
 * callback that passes the chosen id to handle_menu_event. The string id is the sole link between
 * the two halves, so an id changed in the layout has to change in the route table or the branches
 * of the handler too. Check marks are set when the menu is built and afterwards updated in place
 * by the toggles.
 */
#include "menu_bar.h"

#include "app_state.h"
#include "links.h"
#include "ports/log.h"
#include "notification.h"
#include "ports/app.h"
#include "updater.h"
#include "site_permissions.h"
#include "window_focus.h"
#include "zoom.h"

#include <map>

namespace quillmere {
namespace {

// Leaves `checked` at MenuItem's default; menu_check sets it afterwards.
MenuItem item(MenuItemKind kind, std::string id, std::string label, std::string accelerator = {},
    StandardAction action = StandardAction::None)
{
    MenuItem out;
    out.kind = kind;
    out.id = std::move(id);
    out.label = std::move(label);
    out.accelerator = std::move(accelerator);
    out.standard = action;
    return out;
}

// These items carry an empty id and are told apart by their action, so handle_menu_event has no
// branch for them.
MenuItem standard(StandardAction action, std::string label)
{
    return item(MenuItemKind::Standard, {}, std::move(label), {}, action);
}

// The routes of the entries that move the dashboard.
const std::map<std::string_view, std::string_view, std::less<>>& routes()
{
    // Keys and values are views of string literals, which live as long as the program, so handing
    // out a view from the table is fine. A string built at run time must not be put here.
    // "go_inbox" and "tray_count" lead to the same page.
    static const std::map<std::string_view, std::string_view, std::less<>> table{{"go_home", "/"},
        {"go_inbox", "/inbox"}, {"tray_count", "/inbox"}, {"go_customers", "/customers"}, {"go_team", "/messenger"},
        {"go_chatbot", "/chatbot"}, {"go_support", "/support"}, {"settings", "/?settings=profile"}};
    return table;
}

} // namespace

MenuItem menu_entry(std::string id, std::string label, std::string accelerator)
{
    return item(MenuItemKind::Entry, std::move(id), std::move(label), std::move(accelerator));
}

MenuItem menu_check(std::string id, std::string label, bool checked)
{
    auto out = item(MenuItemKind::Check, std::move(id), std::move(label));
    out.checked = checked;
    return out;
}

MenuItem menu_separator()
{
    return item(MenuItemKind::Separator, {}, {});
}

MenuItem hide_message_text_entry(bool checked)
{
    return menu_check(std::string(kHideTextId), "Hide Message Text in Notifications", checked);
}

// Depends on its three arguments alone, so the layout can be checked without a running App. The
// two flags are the marks at build time; a later change reaches the menu through set_menu_checked,
// not by building it again.
std::vector<Submenu> app_menu(std::string_view product, bool autostart_on, bool text_hidden)
{
    // "&" marks each title's access key: Alt+F opens File, as in any desktop application.
    return {
        {"&File",
            {menu_entry("settings", "Settings\u2026", "Ctrl+,"), hide_message_text_entry(text_hidden),
                menu_check("autostart", "Start at Login", autostart_on),
                menu_entry("check_updates", "Check for Updates\u2026"),
                menu_entry(std::string(kResetPermissionsId), "Reset Permissions"), menu_separator(),
                menu_entry("quit", "Quit " + std::string(product), "Ctrl+Q")}},
        {"&Edit",
            {standard(StandardAction::Undo, "Undo"), standard(StandardAction::Redo, "Redo"), menu_separator(),
                standard(StandardAction::Cut, "Cu&t"), standard(StandardAction::Copy, "&Copy"),
                standard(StandardAction::Paste, "&Paste"), standard(StandardAction::SelectAll, "Select &All")}},
        {"&View",
            {menu_entry("reload", "Reload", "Ctrl+R"), menu_separator(),
                menu_entry("zoom_reset", "Actual Size", "Ctrl+0"), menu_entry("zoom_in", "Zoom In", "Ctrl+="),
                menu_entry("zoom_out", "Zoom Out", "Ctrl+-")}},
        {"&Go",
            {menu_entry("go_inbox", "Inbox", "Ctrl+1"), menu_entry("go_customers", "Customers", "Ctrl+2"),
                menu_entry("go_team", "Team", "Ctrl+3"), menu_entry("go_chatbot", "Chatbot", "Ctrl+4"),
                menu_separator(), menu_entry("go_home", "Home", "Ctrl+Shift+H"), menu_entry("go_support", "Support")}},
        {"&Window",
            {standard(StandardAction::Minimize, "&Minimize"), standard(StandardAction::Maximize, "Ma&ximize"),
                menu_separator(), standard(StandardAction::CloseWindow, "Close")}},
    };
}

void handle_menu_event(platform::App& app, std::string_view id, const platform::ActivationTokens& tokens)
{
    // The route table is asked first, so an id listed there does not reach the branches below. A
    // new entry that just opens a page needs a row in the table and no branch.
    if (const auto route = routes().find(id); route != routes().end()) {
        navigate_to(app, route->second, tokens);
    } else if (id == "quit") {
        app.exit(0);
    } else if (id == "reload") {
        // Counted before the reload starts, so code that reacts to the reload already finds the
        // new number. Without a shared record the count is skipped and the window still reloads.
        if (auto* state = app.state())
            ++state->user_reloads;
        if (auto* window = app.window(kMainLabel))
            window->reload();
    } else if (id == "zoom_in") {
        // One step is a tenth of the normal size, added to the current zoom: 1.0 becomes 1.1. No
        // limit is applied here.
        set_zoom(app, current_zoom(app) + 0.1);
    } else if (id == "zoom_out") {
        set_zoom(app, current_zoom(app) - 0.1);
    } else if (id == "zoom_reset") {
        set_zoom(app, 1.0);
    } else if (id == "open_main") {
        show_main(app, tokens);
    } else if (id == "check_updates") {
        check_for_updates(app, true);
    } else if (id == "autostart") {
        toggle_autostart(app);
    } else if (id == kHideTextId) {
        toggle_message_text_hidden(app);
    } else if (id == kResetPermissionsId) {
        reset_permissions(app);
    }
    // Anything else, "notifications_off" included, does nothing.
}

} // namespace quillmere

namespace quillmere {

bool autostart_enabled(platform::App& app)
{
    // Kept in a local because get_if returns a pointer into it. When the query gives something
    // other than a bool, that pointer is null and the answer is off.
    const auto state = app.autostart().enabled();
    const auto* on = std::get_if<bool>(&state);
    return on && *on;
}

void toggle_autostart(platform::App& app)
{
    // The new value is the opposite of what is read now. As a failed query reads as off, toggling
    // then asks for on.
    if (auto error = app.autostart().set_enabled(!autostart_enabled(app)))
        log::warn(log::target::menu, "autostart toggle failed: {}", *error);
    // Read again instead of assuming success: after a failed switch the mark goes back to the
    // state that is really in force.
    app.set_menu_checked("autostart", autostart_enabled(app));
}

// The callback keeps a reference to `app`, so the App must outlive the installed menu. It passes
// no activation tokens, so handle_menu_event runs with its empty default.
std::optional<std::string> build_app_menu(platform::App& app)
{
    return app.set_app_menu(app_menu(app.config().product(), autostart_enabled(app), message_text_hidden(app)),
        [&app](const std::string& id) { handle_menu_event(app, id); });
}

} // namespace quillmere
