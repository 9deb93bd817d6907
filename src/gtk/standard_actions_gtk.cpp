/*
 * Sorts a menu action into one of two kinds: an editing command run by WebKit on the view, or an
 * operation on the GTK window. Actions of neither kind fall through without effect.
 */
#include "gtk/standard_actions_gtk.h"

namespace quillmere::platform {
namespace {

// Null means that the action is not an editing one, which sends the caller on to the window
// operations.
const char* editing_command(StandardAction action)
{
    switch (action) {
    case StandardAction::Undo:
        return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardAction::Redo:
        return WEBKIT_EDITING_COMMAND_REDO;
    case StandardAction::Cut:
        return WEBKIT_EDITING_COMMAND_CUT;
    case StandardAction::Copy:
        return WEBKIT_EDITING_COMMAND_COPY;
    case StandardAction::Paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
    case StandardAction::SelectAll:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
        return nullptr;
    }
}

} // namespace

void run_standard_action(GtkWindow* window, WebKitWebView* view, StandardAction action)
{
    // An editing action ends here even without a view, so it never reaches the window switch.
    if (const auto* command = editing_command(action)) {
        if (view)
            webkit_web_view_execute_editing_command(view, command);
        return;
    }
    if (!window)
        return;
    switch (action) {
    case StandardAction::Minimize:
        gtk_window_iconify(window);
        return;
    case StandardAction::Maximize:
        // One entry serves both ways: on a maximized window it restores the former size.
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return;
    case StandardAction::CloseWindow:
        // A close request like the title bar's: the shell decides what closing means.
        gtk_window_close(window);
        return;
    default:
        return;
    }
}

} // namespace quillmere::platform
