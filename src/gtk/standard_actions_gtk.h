#pragma once
// The standard entries of the shell's menus carried out on a GTK window and its web view.

#include "ports/menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillmere::platform {

// Editing on `view` (what has the focus in its page), Minimize/Maximize/Close on `window`. The
// entries that need what a context menu was opened on do nothing here.
void run_standard_action(GtkWindow* window, WebKitWebView* view, StandardAction action);

} // namespace quillmere::platform
