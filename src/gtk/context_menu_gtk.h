#pragma once
// The page's context menu: the engine's request read as the shell reads it, and the shell's
// entries shown as a menu at the click. The engine's own menu is never shown.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "ports/context_menu.h"

namespace quillmere::platform {

// What the engine's request says of the click, as far as it says it at once: what the editing
// entries allow it reads from its own proposed menu, the spelling from its suggestions. Undo,
// Redo and the misspelt word itself need asking the page (see attach_context_menu).
[[nodiscard]] ContextInfo context_info(WebKitContextMenu* proposed, WebKitHitTestResult* hit);

// From now on every right click in `view` shows the menu `build` makes for it (nothing when it
// makes none). The menu's widget is named "context-menu", each entry by its id.
void attach_context_menu(WebKitWebView* view, ContextMenuBuilder build);

} // namespace quillmere::platform
